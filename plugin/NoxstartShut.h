// The plug-in's startup/shutdown service. Both of its operations do nothing.
#pragma once

#include <cstddef>

#include "host/IStartupShutdownService.h"
#include "plugin/CZyUnknown.h"

class NoxstartShut : public CZyUnknown<IStartupShutdownService>
{
public:
    explicit NoxstartShut(IZyUnknown* owner) : CZyUnknown<IStartupShutdownService>(owner) {}

    void Startup() override;
    void Shutdown() override;
    virtual ~NoxstartShut();

    // Blocks come from, and go back to, the host allocator.
    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;
};

void* CreateNoxstartShut(IZyUnknown* owner);
void DestroyNoxstartShut(void* object);
std::size_t SizeOfNoxstartShut();
