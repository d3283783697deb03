// The entry object as the host drives it: through GetPlugIn and the slots of
// IPlugIn.

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "standin/controls/StandInControls.h"
#include "plugin/PlugIn.h"
#include "tests/HostView.h"

namespace {

class PlugInTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // gPlugInResourceInfo is one global record shared by every test. It is swapped for a fresh
        // one (status 1, spareWord 0, spareLong -1, pointerSet 0, no file, no host data) and
        // restored in TearDown.
        saved_ = gPlugInResourceInfo;
        gPlugInResourceInfo = {1, 0, -1, 0, nullptr, nullptr};
        standin::ResetCounters();
        // host_ drives the one entry object through its numbered slots, as the host does.
        host_ = hostview::As<hostview::PlugIn>(GetPlugIn());
    }
    void TearDown() override
    {
        // The file object left by a Slot7 call is deleted before the record is restored; when no
        // file was made, the pointer is null and the delete does nothing.
        delete gPlugInResourceInfo.plugInFile;
        gPlugInResourceInfo = saved_;
        // gPlugIn outlives each test, so its id goes back to 0 for the next test's "before any
        // set" check.
        gPlugIn.SetPlugInId(0);
        standin::ResetCounters();
    }

    MBaseResourceAccess::ResourceFileInfo saved_{};
    hostview::PlugIn* host_ = nullptr;
};

TEST_F(PlugInTest, GetPlugInAlwaysReturnsTheOneEntryObject)
{
    IPlugIn* first = GetPlugIn();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, static_cast<IPlugIn*>(&gPlugIn));
    first->SetPlugInId(5);
    // This call fills the record with a file object, which TearDown then deletes.
    first->InitPlugInFile(nullptr);
    EXPECT_EQ(GetPlugIn(), first);
}

TEST_F(PlugInTest, SlotsAnswerInTheirFixedOrder)
{
    // Two rounds with a Slot7 call between them show that the answers 1, 1, 0, 1 do not depend on
    // the record's state.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(host_->Slot0(), 1);  // FirstQuery
        EXPECT_EQ(host_->Slot1(), 1);  // SecondQuery
        EXPECT_EQ(host_->Slot2(), 0);  // ThirdQuery
        EXPECT_EQ(host_->Slot3(), 1);  // FourthQuery
        host_->Slot4();                // FifthHook
        host_->Slot7(nullptr);         // change the state; the answers stay
    }
    EXPECT_EQ(host_->Slot5(), 0);      // GetPlugInId before any set
    // Negative values and both extremes round-trip unchanged; ending on 0 leaves the id back at
    // its default.
    for (int32_t id : {7, -1, INT32_MAX, INT32_MIN, 0}) {
        host_->Slot6(id);              // SetPlugInId
        EXPECT_EQ(host_->Slot5(), id);
    }
}

TEST_F(PlugInTest, InitPlugInFileMovesTheRecordThroughItsStates)
{
    // A first call with null creates the file but leaves status at 1 and pointerSet at 0.
    host_->Slot7(nullptr);
    ASSERT_NE(gPlugInResourceInfo.plugInFile, nullptr);
    EXPECT_EQ(gPlugInResourceInfo.status, 1);
    EXPECT_EQ(gPlugInResourceInfo.spareWord, 0);
    EXPECT_EQ(gPlugInResourceInfo.spareLong, -1);
    EXPECT_EQ(gPlugInResourceInfo.pointerSet, 0);
    EXPECT_EQ(gPlugInResourceInfo.hostData, nullptr);

    int hostThing = 0;
    // A host pointer moves status from 1 to 0 and pointerSet from 0 to 1, and the pointer is
    // stored as hostData.
    host_->Slot7(&hostThing);
    EXPECT_NE(gPlugInResourceInfo.plugInFile, nullptr);
    EXPECT_EQ(gPlugInResourceInfo.status, 0);
    EXPECT_EQ(gPlugInResourceInfo.spareWord, 0);
    EXPECT_EQ(gPlugInResourceInfo.spareLong, -1);
    EXPECT_EQ(gPlugInResourceInfo.pointerSet, 1);
    EXPECT_EQ(gPlugInResourceInfo.hostData, &hostThing);

    // A later call with null keeps the host pointer.
    host_->Slot7(nullptr);
    EXPECT_EQ(gPlugInResourceInfo.hostData, &hostThing);
    EXPECT_EQ(gPlugInResourceInfo.status, 0);
}

TEST_F(PlugInTest, RepeatedInitPlugInFileKeepsOnlyTheNewestFile)
{
    // Three calls make three file objects and delete the two older ones: fileNews 3, fileDeletes
    // 2, one left live.
    host_->Slot7(nullptr);
    host_->Slot7(nullptr);
    host_->Slot7(nullptr);
    const auto counters = standin::GetCounters();
    EXPECT_EQ(counters.fileNews, 3u);
    EXPECT_EQ(counters.fileDeletes, 2u);
    EXPECT_EQ(counters.liveFiles, 1);
}

TEST_F(PlugInTest, FailingFileConstructionGivesTheBlockBackAndChangesNothing)
{
    // Both times with a host pointer, which a call that got as far as the
    // record would write: first into the initial record, then over another.
    int hostThing = 0;
    int otherThing = 0;
    // The failing call either fills a fresh record or would overwrite hostThing with otherThing.
    const struct { void* earlier; void* failing; } cases[] = {
        {nullptr, &hostThing},
        {&hostThing, &otherThing},
    };
    for (const auto& c : cases) {
        if (c.earlier != nullptr)
            host_->Slot7(c.earlier);
        // The record and counters are copied before the failure so that every field can be
        // compared afterwards.
        const MBaseResourceAccess::ResourceFileInfo before = gPlugInResourceInfo;
        const auto countersBefore = standin::GetCounters();

        // The first file construction throws. Its block is still allocated and freed (one new, one
        // delete), while the live count and every record field, plugInFile included, stay as they
        // were.
        standin::FailFileConstructionAt(1);
        EXPECT_THROW(host_->Slot7(c.failing), std::runtime_error);
        EXPECT_EQ(gPlugInResourceInfo.status, before.status);
        EXPECT_EQ(gPlugInResourceInfo.spareWord, before.spareWord);
        EXPECT_EQ(gPlugInResourceInfo.spareLong, before.spareLong);
        EXPECT_EQ(gPlugInResourceInfo.pointerSet, before.pointerSet);
        EXPECT_EQ(gPlugInResourceInfo.plugInFile, before.plugInFile);
        EXPECT_EQ(gPlugInResourceInfo.hostData, before.hostData);
        const auto counters = standin::GetCounters();
        EXPECT_EQ(counters.fileNews - countersBefore.fileNews, 1u);
        EXPECT_EQ(counters.fileDeletes - countersBefore.fileDeletes, 1u);  // the failed block only
        EXPECT_EQ(counters.liveFiles, countersBefore.liveFiles);
    }
    EXPECT_EQ(gPlugInResourceInfo.status, 0);  // the second case started from a filled record
    // hostThing comes from the second case's earlier call; otherThing was never stored.
    EXPECT_EQ(gPlugInResourceInfo.hostData, &hostThing);
}

TEST_F(PlugInTest, ResourceFileIsAnIndependentCopy)
{
    host_->Slot7(nullptr);
    const uint64_t id = gPlugInResourceInfo.plugInFile->FileId();
    {
        // The returned VxFile is a separate object with the same FileId, so two files are live
        // until it leaves scope.
        VxFile file = host_->Slot8();  // GetPlugInResourceFile
        EXPECT_EQ(file.FileId(), id);
        EXPECT_EQ(standin::GetCounters().liveFiles, 2);
    }
    EXPECT_EQ(standin::GetCounters().liveFiles, 1);
    EXPECT_EQ(gPlugInResourceInfo.plugInFile->FileId(), id);
}

TEST_F(PlugInTest, ResourceFileFailurePassesOnAfterTheAccessorIsGone)
{
    host_->Slot7(nullptr);
    standin::FailGetResourceFileAt(1);
    EXPECT_THROW(host_->Slot8(), std::runtime_error);
    EXPECT_EQ(standin::GetCounters().liveFiles, 1);
    EXPECT_EQ(standin::GetCounters().liveBlocks, 0u);
}

TEST_F(PlugInTest, DestructorDeletesTheFileObjectOnce)
{
    {
        // A second entry object on the heap, as a host that deletes it would;
        // it shares the plug-in's one record.
        PlugIn* other = new PlugIn();
        delete other;  // no file yet: no call
        EXPECT_EQ(standin::GetCounters().fileDeletes, 0u);
    }
    host_->Slot7(nullptr);
    // After Slot7, deleting any PlugIn deletes the shared record's file and nulls the pointer, so
    // TearDown's delete then sees null.
    PlugIn* other = new PlugIn();
    delete other;
    EXPECT_EQ(standin::GetCounters().fileDeletes, 1u);
    EXPECT_EQ(standin::GetCounters().liveFiles, 0);
    EXPECT_EQ(gPlugInResourceInfo.plugInFile, nullptr);
    EXPECT_EQ(standin::GetCounters().liveBlocks, 0u);
}

} // namespace
