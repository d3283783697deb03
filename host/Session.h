// The execution-context session and the factory registry it hands out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/IZyUnknown.h"

// Interface id under which the session answers with its factory registry.
constexpr uint32_t kFactoryRegistryInterfaceId = 260;

using ClassFactoryProc = IZyUnknown* (*)(IZyUnknown* outer);
using ImplementationCreateProc = void* (*)(IZyUnknown* owner);
using ImplementationDestroyProc = void (*)(void* object);
using ImplementationSizeProc = std::size_t (*)();
using ImplementationAuxProc = void (*)();

class IFactoryRegistry : public IZyUnknown
{
public:
    virtual int32_t CountFactories() = 0;
    virtual int32_t AddClassFactory(int32_t plugInId, int32_t classId, ClassFactoryProc factory) = 0;
    virtual int32_t RemoveFactories(int32_t plugInId) = 0;
    virtual int32_t AddImplementationFactory(int32_t plugInId, int32_t implId,
                                             ImplementationCreateProc create,
                                             ImplementationDestroyProc destroy,
                                             ImplementationSizeProc size,
                                             ImplementationAuxProc auxCallback,
                                             intptr_t spare1, intptr_t spare2) = 0;

protected:
    ~IFactoryRegistry() = default;
};

// The current session, borrowed (never released by the caller), or null.
IZyUnknown* GetExecutionContextSession();
