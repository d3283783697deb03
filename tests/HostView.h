// How a host compiled against its own declarations sees the plug-in's objects:
// by slot number only. Calling through these views pins the order of the
// virtual operations, whatever the plug-in's own headers say.
#pragma once

#include <cstdint>

#include "host/VxFile.h"
#include "host/WideString.h"

namespace hostview {

struct Unknown
{
    virtual void* Slot0_QueryInterface(uint32_t id) = 0;
    virtual void Slot1_AddRef() = 0;
    virtual void Slot2_Release() = 0;
};

struct CorvaneData : Unknown
{
    virtual WideString Slot3(const uint32_t& c) = 0;
    virtual WideString Slot4(const uint32_t& c) = 0;
    virtual WideString Slot5(const uint32_t& c) = 0;
    virtual WideString Slot6(const uint32_t& c) = 0;
    virtual WideString Slot7(const uint32_t& c) = 0;
    virtual WideString Slot8(const uint32_t& c) = 0;
};

struct StartupShutdown : Unknown
{
    virtual void Slot3() = 0;
    virtual void Slot4() = 0;
};

struct PlugIn
{
    virtual int32_t Slot0() = 0;
    virtual int32_t Slot1() = 0;
    virtual int32_t Slot2() = 0;
    virtual int32_t Slot3() = 0;
    virtual void Slot4() = 0;
    virtual int32_t Slot5() = 0;
    virtual void Slot6(int32_t) = 0;
    virtual void Slot7(void*) = 0;
    virtual VxFile Slot8() = 0;
    virtual void Slot9(int32_t) = 0;
};

template <class View, class T>
View* As(T* object)
{
    return reinterpret_cast<View*>(object);
}

} // namespace hostview
