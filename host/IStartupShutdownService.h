/*
 * Host service interface with a startup call and a shutdown call, reached through IZyUnknown's
 * query and counting.
 */
#pragma once

#include "host/IZyUnknown.h"

class IStartupShutdownService : public IZyUnknown
{
public:
    virtual void Startup() = 0;
    virtual void Shutdown() = 0;

protected:
    /* Protected and non-virtual, so no caller can delete an object through this interface. */
    ~IStartupShutdownService() = default;
};
