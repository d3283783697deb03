// Base interface of every host object: interface query by a 32-bit id and
// reference counting. No virtual destructor: objects are destroyed by whoever
// created them, never through this interface.
#pragma once

#include <cstdint>

class IZyUnknown
{
public:
    virtual IZyUnknown* QueryInterface(uint32_t interfaceId) = 0;
    virtual void AddRef() = 0;
    virtual void Release() = 0;

protected:
    IZyUnknown() = default;
    IZyUnknown(const IZyUnknown&) = default;
    IZyUnknown& operator=(const IZyUnknown&) = default;
    ~IZyUnknown() = default;
};
