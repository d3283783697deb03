// The owner-forwarding rules every implementation shares, and the
// startup/shutdown service.

#include <gtest/gtest.h>

#include "standin/controls/StandInControls.h"
#include "plugin/NoxstartShut.h"
#include "ruby/Rubydata.h"
#include "tests/HostView.h"

namespace {

class OwnerForwardingTest : public ::testing::Test
{
protected:
    void SetUp() override { standin::ResetCounters(); }
    void TearDown() override { EXPECT_EQ(standin::GetCounters().liveBlocks, 0u); }
};

// Both implementations stand on the same base; check each through the slots.
template <class Create, class Destroy>
void CheckForwarding(Create create, Destroy destroy)
{
    standin::CountingOwner owner;
    // `other` is a second object that the owner hands back for id 260, so a forwarded answer can
    // be told apart from the owner itself.
    standin::CountingOwner other;
    void* object = create(&owner);
    auto* view = hostview::As<hostview::Unknown>(static_cast<IZyUnknown*>(object));

    // kUnknownInterfaceId answers the owner itself, with one reference.
    EXPECT_EQ(view->Slot0_QueryInterface(kUnknownInterfaceId), static_cast<IZyUnknown*>(&owner));
    // The one AddRef belongs to the kUnknownInterfaceId answer. `queries` stays 0 because that id
    // is answered without asking the owner.
    EXPECT_EQ(owner.addRefs, 1);
    EXPECT_EQ(owner.queries, 0);

    // Any other id is the owner's to answer, null included, without a reference.
    for (uint32_t id : {0u, 260u, 305u, 307u, 0xFFFFFFFFu}) {
        owner.answer = (id == 260u) ? &other : nullptr;
        EXPECT_EQ(view->Slot0_QueryInterface(id), owner.answer);
        EXPECT_EQ(owner.lastQueriedId, id);
    }
    EXPECT_EQ(owner.queries, 5);
    EXPECT_EQ(owner.addRefs, 1);

    // One AddRef and two Releases are forwarded, so `addRefs` goes from 1 to 2 and `releases` from
    // 0 to 2.
    view->Slot1_AddRef();
    view->Slot2_Release();
    view->Slot2_Release();
    EXPECT_EQ(owner.addRefs, 2);
    EXPECT_EQ(owner.releases, 2);

    // Destroying the object leaves the owner's counts untouched: it neither releases the owner nor
    // takes a reference to it.
    destroy(object);
    EXPECT_EQ(owner.addRefs, 2);
    EXPECT_EQ(owner.releases, 2);

    // Without an owner: null for every id, counting does nothing.
    void* orphan = create(nullptr);
    auto* orphanView = hostview::As<hostview::Unknown>(static_cast<IZyUnknown*>(orphan));
    EXPECT_EQ(orphanView->Slot0_QueryInterface(kUnknownInterfaceId), nullptr);
    EXPECT_EQ(orphanView->Slot0_QueryInterface(1), nullptr);
    orphanView->Slot1_AddRef();
    orphanView->Slot2_Release();
    destroy(orphan);
}

TEST_F(OwnerForwardingTest, NoxstartShutForwardsToItsOwner)
{
    CheckForwarding(CreateNoxstartShut, DestroyNoxstartShut);
}

TEST_F(OwnerForwardingTest, RubydataForwardsToItsOwner)
{
    // The create result is cast through Rubydata* to IZyUnknown*, so CheckForwarding gets the
    // IZyUnknown base pointer. The destroy lambda casts back the same way before calling
    // DestroyRubydata.
    CheckForwarding([](IZyUnknown* owner) { return static_cast<IZyUnknown*>(static_cast<Rubydata*>(CreateRubydata(owner))); },
                    [](void* object) { DestroyRubydata(static_cast<Rubydata*>(static_cast<IZyUnknown*>(object))); });
}

TEST_F(OwnerForwardingTest, NoxstartShutIsSixteenBytesThatDoNothing)
{
    EXPECT_EQ(SizeOfNoxstartShut(), 16u);
    standin::RecordMemoryEvents(true);
    standin::CountingOwner owner;
    void* object = CreateNoxstartShut(&owner);
    auto* view = hostview::As<hostview::StartupShutdown>(static_cast<IZyUnknown*>(static_cast<NoxstartShut*>(object)));
    view->Slot4();  // Shutdown
    view->Slot3();  // Startup
    view->Slot3();
    // Shutdown before Startup, and Startup twice, still make no call on the owner.
    EXPECT_EQ(owner.addRefs + owner.releases + owner.queries, 0);
    DestroyNoxstartShut(object);
    DestroyNoxstartShut(nullptr);
    standin::RecordMemoryEvents(false);

    const auto events = standin::MemoryEvents();
    ASSERT_EQ(events.size(), 2u);
    // The first event is the 16-byte allocation, and the second frees that same block.
    EXPECT_TRUE(events[0].isNew && events[0].size == 16);
    EXPECT_TRUE(!events[1].isNew && events[1].block == object);
    EXPECT_EQ(owner.addRefs + owner.releases + owner.queries, 0);
}

TEST_F(OwnerForwardingTest, NoxstartShutAllocationFailurePassesOn)
{
    // The first allocation is made to fail, and std::bad_alloc comes out of CreateNoxstartShut to
    // the caller.
    standin::FailAllocationAt(1);
    EXPECT_THROW(CreateNoxstartShut(nullptr), std::bad_alloc);
}

} // namespace
