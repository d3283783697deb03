// Base of every implementation the plug-in registers: answers IZyUnknown on
// behalf of the host object that owns the implementation. It keeps no count of
// its own; reference counting and interface queries go to the owner, except a
// query for kUnknownInterfaceId, which answers the owner itself.
#pragma once

#include <cstdint>

#include "host/IZyUnknown.h"

template <class I>
class CZyUnknown : public I
{
public:
    explicit CZyUnknown(IZyUnknown* owner) : owner(owner) {}

    IZyUnknown* QueryInterface(uint32_t interfaceId) override
    {
        if (owner == nullptr)
            return nullptr;
        if (interfaceId == kUnknownInterfaceId) {
            owner->AddRef();
            return owner;
        }
        return owner->QueryInterface(interfaceId);
    }

    void AddRef() override
    {
        if (owner != nullptr)
            owner->AddRef();
    }

    void Release() override
    {
        if (owner != nullptr)
            owner->Release();
    }

    IZyUnknown* const owner;

protected:
    ~CZyUnknown() = default;
};
