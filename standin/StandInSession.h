// The session and factory registry of the stand-in framework, as a host runs
// a plug-in on them: the session answers kFactoryRegistryInterfaceId with its
// registry, and the registry keeps every implementation handed to it.
#pragma once

#include <cstdint>
#include <vector>

#include "host/IZyUnknown.h"
#include "host/Session.h"

namespace standin {

struct RegisteredImplementation
{
    int32_t plugInId;
    int32_t implId;
    ImplementationCreateProc create;
    ImplementationDestroyProc destroy;
    ImplementationSizeProc size;
    ImplementationAuxProc auxCallback;
    intptr_t spare1;
    intptr_t spare2;
};

// Keeps the implementations in the order they were added and counts the
// references handed out; class factories are not kept.
class FactoryRegistry : public IFactoryRegistry
{
public:
    FactoryRegistry() = default;
    FactoryRegistry(const FactoryRegistry&) = delete;
    FactoryRegistry& operator=(const FactoryRegistry&) = delete;
    virtual ~FactoryRegistry() = default;

    IZyUnknown* QueryInterface(uint32_t interfaceId) override;
    void AddRef() override;
    void Release() override;
    int32_t CountFactories() override;
    int32_t AddClassFactory(int32_t plugInId, int32_t classId, ClassFactoryProc factory) override;
    int32_t RemoveFactories(int32_t plugInId) override;
    int32_t AddImplementationFactory(int32_t plugInId, int32_t implId,
                                     ImplementationCreateProc create,
                                     ImplementationDestroyProc destroy,
                                     ImplementationSizeProc size,
                                     ImplementationAuxProc auxCallback,
                                     intptr_t spare1, intptr_t spare2) override;

    // References added minus references released.
    int64_t References() const { return references_; }
    const std::vector<RegisteredImplementation>& Implementations() const { return implementations_; }
    // The first implementation registered under `implId`, or null. The
    // record moves or goes as implementations are added or removed: copy
    // what is needed of it before the plug-in's code runs again.
    const RegisteredImplementation* Find(int32_t implId) const;

private:
    int64_t references_ = 0;
    std::vector<RegisteredImplementation> implementations_;
};

// A session that answers kFactoryRegistryInterfaceId with its registry (one
// reference added) and every other id with null.
class Session : public IZyUnknown
{
public:
    explicit Session(FactoryRegistry& registry) : registry_(registry) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    virtual ~Session() = default;

    IZyUnknown* QueryInterface(uint32_t interfaceId) override;
    void AddRef() override {}
    void Release() override {}

    FactoryRegistry& Registry() const { return registry_; }

    // What GetExecutionContextSession answers while this session is current.
    virtual IZyUnknown* Fetch() { return this; }

private:
    FactoryRegistry& registry_;
};

// Makes `session` the one GetExecutionContextSession answers with; null (the
// default) makes it answer null.
void SetExecutionContextSession(Session* session);

} // namespace standin
