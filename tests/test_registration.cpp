// The values host and plug-in agree on, the factory-node list as load leaves
// it, and the calls RegisterFactories makes on the host's session and
// registry.

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <vector>

#include "host/IStartupShutdownService.h"
#include "host/IZyUnknown.h"
#include "host/Session.h"
#include "plugin/ImplementationIds.h"
#include "quarvel-host/LoadedPlugIn.h"
#include "standin/controls/StandInControls.h"
#include "plugin/FactoryNodes.h"
#include "plugin/NoxstartShut.h"
#include "plugin/PlugIn.h"
#include "ruby/Rubydata.h"
#include "tests/HostView.h"

namespace {

using Call = standin::RegistryCall;

// These are compared only by address and never run.
IZyUnknown* MakeFirstClass(IZyUnknown*) { return nullptr; }
IZyUnknown* MakeThirdClass(IZyUnknown*) { return nullptr; }

// Points gClassFactoryList at the given nodes for one scope. The plug-in links
// no class node, so without this the class walk never sees a node.
class ClassListForTest
{
public:
    // The current head is saved and restored when the scope ends. Copying is deleted so that no
    // copy can restore a stale head a second time.
    explicit ClassListForTest(ClassFactoryNode* head) : saved_(gClassFactoryList) { gClassFactoryList = head; }
    ~ClassListForTest() { gClassFactoryList = saved_; }
    ClassListForTest(const ClassListForTest&) = delete;
    ClassListForTest& operator=(const ClassListForTest&) = delete;

private:
    ClassFactoryNode* saved_;
};

class RegistrationTest : public ::testing::Test
{
protected:
    // Installing session_ makes the session fetches done by slot 9 reach this recording session,
    // whose call log the tests read.
    void SetUp() override { standin::SetExecutionContextSession(&session_); }
    void TearDown() override { standin::SetExecutionContextSession(nullptr); }

    // Slot 9 is RegisterFactories, called with the given plug-in id.
    void Register(int32_t id) { hostview::As<hostview::PlugIn>(GetPlugIn())->Slot9(id); }

    std::vector<Call::Kind> Kinds() const
    {
        std::vector<Call::Kind> kinds;
        for (const Call& call : session_.calls)
            kinds.push_back(call.kind);
        return kinds;
    }

    standin::RecordingSession session_;
};

// Every other file uses these names; the values are written out here alone.
TEST(ContractTest, ConstantsHoldTheAgreedValues)
{
    // Each row pairs a constant with its agreed value.
    const struct
    {
        const char* name;
        int64_t value;
        int64_t agreed;
    } cases[] = {
        {"kRubydataImpl", kRubydataImpl, 0x1E5D00},
        {"kNoxStartupShutdownImpl", kNoxStartupShutdownImpl, 0x1E5D01},
        {"kHostPlugInId", kHostPlugInId, 0x0C0A},
        {"kFactoryRegistryInterfaceId", kFactoryRegistryInterfaceId, 260},
        {"kUnknownInterfaceId", kUnknownInterfaceId, 306},
        {"kRubyFirstCodePoint", kRubyFirstCodePoint, 0x4E00},
        {"kRubyLastCodePoint", kRubyLastCodePoint, 0x9FA5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value, c.agreed) << c.name;
}

TEST(FactoryListTest, LoadLinksRubydataFirstThenNoxstartShut)
{
    // The list as load leaves it: exactly two implementation nodes and an empty class list.
    ImplementationFactoryNode* first = gImplementationFactoryList;
    ASSERT_NE(first, nullptr);
    ImplementationFactoryNode* second = first->nextNode;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->nextNode, nullptr);
    EXPECT_EQ(gClassFactoryList, nullptr);

    EXPECT_EQ(first->implId, kRubydataImpl);
    EXPECT_EQ(first->create, &CreateRubydata);
    EXPECT_EQ(first->destroy, &DestroyRubydata);
    EXPECT_EQ(first->size, &SizeOfRubydata);
    EXPECT_EQ(first->auxCallback, &RubydataAuxCallback);

    EXPECT_EQ(second->implId, kNoxStartupShutdownImpl);
    EXPECT_EQ(second->create, &CreateNoxstartShut);
    EXPECT_EQ(second->destroy, &DestroyNoxstartShut);
    EXPECT_EQ(second->size, &SizeOfNoxstartShut);
    EXPECT_EQ(second->auxCallback, nullptr);
    for (auto* node : {first, second}) {
        EXPECT_EQ(node->spare1, 0);
        EXPECT_EQ(node->spare2, 0);
    }
}

TEST_F(RegistrationTest, RegisterFactoriesMakesTwoCompleteWalks)
{
    Register(7);
    // Each walk fetches the session, queries for kFactoryRegistryInterfaceId and takes a
    // reference. The empty class walk releases at once, while the implementation walk makes its
    // two adds before its Release. This puts the queries at calls[1] and [5] and the adds at [7]
    // and [8].
    const std::vector<Call::Kind> expected = {
        Call::SessionFetch, Call::QueryInterface, Call::AddRef, Call::Release,   // class walk
        Call::SessionFetch, Call::QueryInterface, Call::AddRef,                  // implementation walk
        Call::AddImplementationFactory, Call::AddImplementationFactory, Call::Release,
    };
    EXPECT_EQ(Kinds(), expected);
    EXPECT_EQ(session_.calls[1].interfaceId, kFactoryRegistryInterfaceId);
    EXPECT_EQ(session_.calls[5].interfaceId, kFactoryRegistryInterfaceId);
    // Zero means every AddRef on the registry was matched by a Release.
    EXPECT_EQ(session_.registry.References(), 0);

    const Call& ruby = session_.calls[7];
    EXPECT_EQ(ruby.plugInId, 7);
    EXPECT_EQ(ruby.id, kRubydataImpl);
    EXPECT_EQ(ruby.create, &CreateRubydata);
    EXPECT_EQ(ruby.destroy, &DestroyRubydata);
    EXPECT_EQ(ruby.size, &SizeOfRubydata);
    EXPECT_EQ(ruby.auxCallback, &RubydataAuxCallback);
    const Call& nox = session_.calls[8];
    EXPECT_EQ(nox.plugInId, 7);
    EXPECT_EQ(nox.id, kNoxStartupShutdownImpl);
    EXPECT_EQ(nox.create, &CreateNoxstartShut);
    EXPECT_EQ(nox.auxCallback, nullptr);
    for (const Call* call : {&ruby, &nox})
        EXPECT_TRUE(call->spare1 == 0 && call->spare2 == 0);
}

TEST_F(RegistrationTest, ClassWalkPassesOverNodesWithoutAFunction)
{
    // The list runs 0x11, then 0x22 with no function, then 0x33. Only 0x11 and 0x33 are added, at
    // calls[3] and [4].
    ClassFactoryNode third{0x33, &MakeThirdClass, nullptr};
    ClassFactoryNode second{0x22, nullptr, &third};
    ClassFactoryNode first{0x11, &MakeFirstClass, &second};
    {
        ClassListForTest list(&first);
        Register(9);
    }
    const std::vector<Call::Kind> expected = {
        Call::SessionFetch, Call::QueryInterface, Call::AddRef,
        Call::AddClassFactory, Call::AddClassFactory, Call::Release,
        Call::SessionFetch, Call::QueryInterface, Call::AddRef,
        Call::AddImplementationFactory, Call::AddImplementationFactory, Call::Release,
    };
    ASSERT_EQ(Kinds(), expected);
    const Call& a = session_.calls[3];
    const Call& b = session_.calls[4];
    EXPECT_TRUE(a.plugInId == 9 && a.id == 0x11 && a.classFactory == &MakeFirstClass);
    EXPECT_TRUE(b.plugInId == 9 && b.id == 0x33 && b.classFactory == &MakeThirdClass);
    EXPECT_EQ(session_.registry.References(), 0);
}

TEST_F(RegistrationTest, PlugInIdPassesThroughUnchanged)
{
    // The log is cleared on each round, so each count of two adds belongs to one Register call
    // with that id.
    for (int32_t id : {0, -1, INT32_MAX, INT32_MIN}) {
        session_.calls.clear();
        Register(id);
        int adds = 0;
        for (const Call& call : session_.calls) {
            if (call.kind == Call::AddImplementationFactory) {
                EXPECT_EQ(call.plugInId, id);
                ++adds;
            }
        }
        EXPECT_EQ(adds, 2);
    }
}

TEST_F(RegistrationTest, RegisteringTwiceHandsBothNodesOnTwiceInOrder)
{
    // A second registration appends rather than replaces, which gives Rubydata, NoxstartShut,
    // Rubydata, NoxstartShut.
    Register(1);
    Register(1);
    const auto& impls = session_.registry.Implementations();
    ASSERT_EQ(impls.size(), 4u);
    EXPECT_EQ(impls[0].implId, kRubydataImpl);
    EXPECT_EQ(impls[1].implId, kNoxStartupShutdownImpl);
    EXPECT_EQ(impls[2].implId, kRubydataImpl);
    EXPECT_EQ(impls[3].implId, kNoxStartupShutdownImpl);
    EXPECT_EQ(session_.registry.References(), 0);
}

TEST_F(RegistrationTest, FailingFirstAddReleasesTheRegistryAndStops)
{
    // The first add throws, so NoxstartShut is never tried. The registry is still released, and
    // the log ends with that Release.
    session_.registry.FailAddImplementationAt(1);
    EXPECT_THROW(Register(3), std::runtime_error);
    int adds = 0;
    for (const Call& call : session_.calls)
        adds += call.kind == Call::AddImplementationFactory;
    EXPECT_EQ(adds, 1);
    EXPECT_EQ(session_.calls.back().kind, Call::Release);
    EXPECT_EQ(session_.registry.References(), 0);
    EXPECT_TRUE(session_.registry.Implementations().empty());
}

TEST_F(RegistrationTest, SessionWithoutRegistryGetsNoCallAndNoRelease)
{
    // The query yields no registry, so there is no AddRef, no add and no Release: one fetch and
    // one query per walk.
    session_.answerWithoutRegistry = true;
    Register(3);
    const std::vector<Call::Kind> expected = {Call::SessionFetch, Call::QueryInterface,
                                              Call::SessionFetch, Call::QueryInterface};
    EXPECT_EQ(Kinds(), expected);
    EXPECT_EQ(session_.registry.References(), 0);
}

TEST_F(RegistrationTest, NoSessionMeansNothingIsCalled)
{
    // The session stays installed with its logs, but the fetch answers null:
    // each walk fetches once, and any call on the session or its registry
    // would be logged after the fetches.
    session_.fetchAnswersNull = true;
    Register(3);
    const std::vector<Call::Kind> expected = {Call::SessionFetch, Call::SessionFetch};
    EXPECT_EQ(Kinds(), expected);
    EXPECT_EQ(session_.registry.References(), 0);
    EXPECT_TRUE(session_.registry.Implementations().empty());
}

} // namespace
