// The built bundle, loaded as the host loads it: its own load order, its one
// entry, and its services made through the registered callbacks. That it
// exports GetPlugIn alone is checked on the file (check_exports.sh).

#include <gtest/gtest.h>

#include "host/IStartupShutdownService.h"
#include "plugin/ImplementationIds.h"
#include "quarvel-host/LoadedPlugIn.h"
#include "standin/controls/StandInControls.h"
#include "ruby/ICorvaneData.h"

namespace {

TEST(BundleTest, RegistersRubydataBeforeNoxstartShut)
{
    LoadedPlugIn plugIn(OpenPlugInBundle(BUNDLE_EXECUTABLE));
    plugIn.Register();
    const auto& impls = plugIn.Registry().Implementations();
    ASSERT_EQ(impls.size(), 2u);
    ASSERT_EQ(impls[0].implId, kRubydataImpl);
    ASSERT_EQ(impls[1].implId, kNoxStartupShutdownImpl);
    EXPECT_EQ(impls[0].size(), 24u);
    EXPECT_EQ(impls[1].size(), 16u);

    standin::CountingOwner owner;
    void* object = impls[0].create(&owner);
    auto* data = static_cast<ICorvaneData*>(object);
    const uint32_t first = 0x4E00;
    EXPECT_EQ(data->GetPinyin(first).ToUtf8(), "yī");
    EXPECT_EQ(data->GetSortKey(first).ToUtf8(), "YI1,01;");
    impls[0].destroy(object);
    EXPECT_NO_THROW(plugIn.Stop());
}

} // namespace
