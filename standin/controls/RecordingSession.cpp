/*
 * Each override here adds a RegistryCall to a log and then either passes the call to its base
 * class or gives a fixed answer, so a test can read back the calls in the order they were made.
 * RecordingRegistry writes into the vector it was given. In a RecordingSession that vector is the
 * session's own `calls`, so fetches, session queries and registry calls all land in one list.
 * CountingOwner passes nothing on; it only counts.
 */
#include <stdexcept>

#include "standin/controls/StandInControls.h"

namespace standin {

IZyUnknown* RecordingRegistry::QueryInterface(uint32_t interfaceId)
{
    RegistryCall call{RegistryCall::QueryInterface};
    call.interfaceId = interfaceId;
    log_.push_back(call);
    return FactoryRegistry::QueryInterface(interfaceId);
}

void RecordingRegistry::AddRef()
{
    log_.push_back(RegistryCall{RegistryCall::AddRef});
    FactoryRegistry::AddRef();
}

void RecordingRegistry::Release()
{
    log_.push_back(RegistryCall{RegistryCall::Release});
    FactoryRegistry::Release();
}

int32_t RecordingRegistry::AddClassFactory(int32_t plugInId, int32_t classId, ClassFactoryProc factory)
{
    RegistryCall call{RegistryCall::AddClassFactory};
    call.plugInId = plugInId;
    call.id = classId;
    call.classFactory = factory;
    log_.push_back(call);
    return FactoryRegistry::AddClassFactory(plugInId, classId, factory);
}

int32_t RecordingRegistry::AddImplementationFactory(int32_t plugInId, int32_t implId,
                                                    ImplementationCreateProc create,
                                                    ImplementationDestroyProc destroy,
                                                    ImplementationSizeProc size,
                                                    ImplementationAuxProc auxCallback,
                                                    intptr_t spare1, intptr_t spare2)
{
    RegistryCall call{RegistryCall::AddImplementationFactory};
    call.plugInId = plugInId;
    call.id = implId;
    call.create = create;
    call.destroy = destroy;
    call.size = size;
    call.auxCallback = auxCallback;
    call.spare1 = spare1;
    call.spare2 = spare2;
    log_.push_back(call);
    // A countdown: armed with n = 2, the first call lowers it to 1 and goes on, and the second
    // lowers it to 0 and throws. Once the count is 0, the first test is false, so the fault stays
    // off. The call that throws is already in the log but never reaches the plain registry.
    if (failAddImplAt_ != 0 && --failAddImplAt_ == 0)
        throw std::runtime_error("registry: cannot add the implementation");
    return FactoryRegistry::AddImplementationFactory(plugInId, implId, create, destroy, size, auxCallback,
                                                     spare1, spare2);
}

IZyUnknown* RecordingSession::QueryInterface(uint32_t interfaceId)
{
    RegistryCall call{RegistryCall::QueryInterface};
    call.interfaceId = interfaceId;
    calls.push_back(call);
    // While this is set, every id answers null, not only the registry's, and the base Session is
    // never asked; the call is logged either way.
    if (answerWithoutRegistry)
        return nullptr;
    return Session::QueryInterface(interfaceId);
}

IZyUnknown* RecordingSession::Fetch()
{
    calls.push_back(RegistryCall{RegistryCall::SessionFetch});
    // Unless suppressed, the session answers with itself.
    return fetchAnswersNull ? nullptr : this;
}

IZyUnknown* CountingOwner::QueryInterface(uint32_t interfaceId)
{
    ++queries;
    lastQueriedId = interfaceId;
    return answer;
}

} // namespace standin
