// Base interface of every host object: interface query by a 32-bit id and
// reference counting. No virtual destructor: objects are destroyed by whoever
// created them, never through this interface.
#pragma once

#include <cstdint>

// The interface id under which an implementation answers with the object that
// owns it.
constexpr uint32_t kUnknownInterfaceId = 306;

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
