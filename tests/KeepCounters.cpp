// The tests of this program read the stand-in's counters: they are kept from
// before the first test.

#include <gtest/gtest.h>

#include "standin/controls/StandInControls.h"

namespace {

class KeepCountersEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override { standin::KeepCounters(true); }
    void TearDown() override { standin::KeepCounters(false); }
};

::testing::Environment* const gKeepCounters = ::testing::AddGlobalTestEnvironment(new KeepCountersEnvironment);

} // namespace
