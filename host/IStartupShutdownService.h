#pragma once

#include <cstdint>

#include "host/IZyUnknown.h"

// The plug-in's implementation of this interface, as the host creates it.
constexpr int32_t kNoxStartupShutdownImpl = 0x1E5D01;

class IStartupShutdownService : public IZyUnknown
{
public:
    virtual void Startup() = 0;
    virtual void Shutdown() = 0;

protected:
    ~IStartupShutdownService() = default;
};
