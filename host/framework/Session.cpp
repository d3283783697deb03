/*
 * Test session standing in for the host's execution context. SetExecutionContextSession picks the
 * session that GetExecutionContextSession returns, and each lookup, interface query and registry
 * call is appended to that session's calls log. A query for the factory registry interface is
 * answered with the session's RecordingRegistry, which is given a reference first. The registry
 * only logs class factories, but it stores implementation factories so they can be found or
 * removed. Flags make the lookup or the query return null, and an armed countdown makes one
 * AddImplementationFactory call throw.
 */
#include <stdexcept>

#include "host/Session.h"
#include "host/StandIn.h"

namespace standin {
namespace {

// While this is null, the plug-in finds no execution context.
Session* gCurrentSession = nullptr;

} // namespace

void SetExecutionContextSession(Session* session)
{
    gCurrentSession = session;
}

IZyUnknown* RecordingRegistry::QueryInterface(uint32_t interfaceId)
{
    if (log != nullptr) {
        RegistryCall call{RegistryCall::QueryInterface};
        call.interfaceId = interfaceId;
        log->push_back(call);
    }
    // The registry answers no interface query, not even one for itself.
    return nullptr;
}

void RecordingRegistry::AddRef()
{
    if (log != nullptr)
        log->push_back(RegistryCall{RegistryCall::AddRef});
    // The reference count is only tracked: reaching zero frees nothing.
    ++references_;
}

void RecordingRegistry::Release()
{
    if (log != nullptr)
        log->push_back(RegistryCall{RegistryCall::Release});
    --references_;
}

int32_t RecordingRegistry::CountFactories()
{
    // Counts stored implementation factories only; class factories are logged but never stored.
    return static_cast<int32_t>(implementations_.size());
}

int32_t RecordingRegistry::AddClassFactory(int32_t plugInId, int32_t classId, ClassFactoryProc factory)
{
    RegistryCall call{RegistryCall::AddClassFactory};
    call.plugInId = plugInId;
    call.id = classId;
    call.classFactory = factory;
    if (log != nullptr)
        log->push_back(call);
    return 0;
}

int32_t RecordingRegistry::RemoveFactories(int32_t plugInId)
{
    auto before = implementations_.size();
    for (auto it = implementations_.begin(); it != implementations_.end();) {
        if (it->plugInId == plugInId)
            it = implementations_.erase(it);
        else
            ++it;
    }
    // Returns how many entries were removed: with 3 stored and 2 matching plugInId, it returns 2.
    return static_cast<int32_t>(before - implementations_.size());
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
    if (log != nullptr)
        log->push_back(call);
    // The call is logged before the armed fault fires, so a failing call still appears in the log
    // but stores nothing. With failAddImplAt_ at 2, the first call goes through and the second
    // throws.
    if (failAddImplAt_ != 0 && --failAddImplAt_ == 0)
        throw std::runtime_error("registry: cannot add the implementation");
    implementations_.push_back(
        RegisteredImplementation{plugInId, implId, create, destroy, size, auxCallback, spare1, spare2});
    return 0;
}

const RegisteredImplementation* RecordingRegistry::Find(int32_t implId) const
{
    for (const auto& impl : implementations_) {
        if (impl.implId == implId)
            return &impl;
    }
    return nullptr;
}

Session::Session()
{
    // Routes the registry's calls into the session's log, so session calls and registry calls keep
    // one shared order.
    registry.log = &calls;
}

IZyUnknown* Session::QueryInterface(uint32_t interfaceId)
{
    RegistryCall call{RegistryCall::QueryInterface};
    call.interfaceId = interfaceId;
    calls.push_back(call);
    // The query is logged even when the answer is null.
    if (interfaceId != kFactoryRegistryInterfaceId || answerWithoutRegistry)
        return nullptr;
    // The reference taken here belongs to the caller, who must Release it.
    registry.AddRef();
    return &registry;
}

IZyUnknown* CountingOwner::QueryInterface(uint32_t interfaceId)
{
    ++queries;
    lastQueriedId = interfaceId;
    return answer;
}

} // namespace standin

IZyUnknown* GetExecutionContextSession()
{
    standin::Session* session = standin::gCurrentSession;
    if (session == nullptr)
        return nullptr;
    session->calls.push_back(standin::RegistryCall{standin::RegistryCall::SessionFetch});
    // The fetch is logged before fetchAnswersNull decides the answer.
    return session->fetchAnswersNull ? nullptr : session;
}
