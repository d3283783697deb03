/*
 * Provides a minimal session whose QueryInterface yields its FactoryRegistry, and a process-wide
 * current session that GetExecutionContextSession answers through the virtual Fetch. The registry
 * records implementation factories in a vector, discards class factories, and only counts
 * references, never freeing anything.
 */
#include "standin/StandInSession.h"

#include "host/Session.h"

namespace standin {
namespace {

Session* gCurrentSession = nullptr;

} // namespace

void SetExecutionContextSession(Session* session)
{
    // The session is held in a plain pointer that GetExecutionContextSession reads without
    // synchronisation.
    gCurrentSession = session;
}

IZyUnknown* FactoryRegistry::QueryInterface(uint32_t)
{
    return nullptr;
}

void FactoryRegistry::AddRef()
{
    ++references_;
}

void FactoryRegistry::Release()
{
    --references_;
}

int32_t FactoryRegistry::CountFactories()
{
    return static_cast<int32_t>(implementations_.size());
}

// Class factories are dropped, and 0 is returned regardless.
int32_t FactoryRegistry::AddClassFactory(int32_t, int32_t, ClassFactoryProc)
{
    return 0;
}

int32_t FactoryRegistry::RemoveFactories(int32_t plugInId)
{
    auto before = implementations_.size();
    for (auto it = implementations_.begin(); it != implementations_.end();) {
        if (it->plugInId == plugInId)
            it = implementations_.erase(it);
        else
            ++it;
    }
    // Returns the number erased: with three entries, two of them under plug-in 5,
    // RemoveFactories(5) returns 2.
    return static_cast<int32_t>(before - implementations_.size());
}

int32_t FactoryRegistry::AddImplementationFactory(int32_t plugInId, int32_t implId,
                                                  ImplementationCreateProc create,
                                                  ImplementationDestroyProc destroy,
                                                  ImplementationSizeProc size,
                                                  ImplementationAuxProc auxCallback,
                                                  intptr_t spare1, intptr_t spare2)
{
    // Duplicates of implId are kept; Find answers with the earliest.
    implementations_.push_back(
        RegisteredImplementation{plugInId, implId, create, destroy, size, auxCallback, spare1, spare2});
    return 0;
}

const RegisteredImplementation* FactoryRegistry::Find(int32_t implId) const
{
    for (const auto& impl : implementations_) {
        if (impl.implId == implId)
            return &impl;
    }
    return nullptr;
}

IZyUnknown* Session::QueryInterface(uint32_t interfaceId)
{
    if (interfaceId != kFactoryRegistryInterfaceId)
        return nullptr;
    // The caller receives one added reference, to be matched by a later Release.
    registry_.AddRef();
    return &registry_;
}

} // namespace standin

IZyUnknown* GetExecutionContextSession()
{
    standin::Session* session = standin::gCurrentSession;
    return session == nullptr ? nullptr : session->Fetch();
}
