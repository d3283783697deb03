// The ids of the two implementations the plug-in registers with the host's
// factory registry, by which the host creates them.
#pragma once

#include <cstdint>

// Rubydata, behind ICorvaneData.
constexpr int32_t kRubydataImpl = 0x1E5D00;
// The startup-shutdown service, behind IStartupShutdownService.
constexpr int32_t kNoxStartupShutdownImpl = 0x1E5D01;
