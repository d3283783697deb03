// The built bundle, loaded as the host loads it: its own load order, its one
// entry, and its services made through the registered callbacks.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "host/IPlugIn.h"
#include "host/IStartupShutdownService.h"
#include "host/StandIn.h"
#include "ruby/ICorvaneData.h"

namespace {

class BundleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        library_ = dlopen(BUNDLE_EXECUTABLE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        standin::SetExecutionContextSession(&session_);
    }
    void TearDown() override
    {
        standin::SetExecutionContextSession(nullptr);
        if (library_ != nullptr) {
            EXPECT_EQ(dlclose(library_), 0);
        }
    }

    void* library_ = nullptr;
    standin::Session session_;
};

TEST_F(BundleTest, RegistersRubydataBeforeNoxstartShut)
{
    auto getPlugIn = reinterpret_cast<GetPlugInProc>(dlsym(library_, "GetPlugIn"));
    ASSERT_NE(getPlugIn, nullptr);
    EXPECT_EQ(dlsym(library_, "gPlugIn"), nullptr) << "only GetPlugIn is exported";
    IPlugIn* plugIn = getPlugIn();
    plugIn->RegisterFactories(9);
    const auto& impls = session_.registry.Implementations();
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
}

} // namespace
