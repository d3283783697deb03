// Test controls of the stand-in framework: counters, the allocator's event
// log, fault injection, a session and registry that record every call, and a
// counting owner. They build into a library of their own that only tests and
// benchmarks link. All of them are off until a test turns them on: the
// counters, the log and the faults see the framework's work through its hook
// (standin/FrameworkHook.h), which is installed while one of them is
// on. The real framework has none of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/IZyUnknown.h"
#include "standin/StandInSession.h"

namespace standin {

// --- Counters ---------------------------------------------------------------

struct MemoryEvent
{
    bool isNew;        // true: RTLCompatibleNewDelegate, false: RTLCompatibleDeleteDelegate
    std::size_t size;  // bytes asked for, or the size of the block given back
    void* block;
};

// Every field is a 64-bit count, declared here alone: the controls keep one
// atomic slot per field and reach it through the field's member pointer. The
// live counts (liveBlocks, liveBytes, liveStrings, liveFiles) are signed: each
// is what was made minus what ended, as counted since the last reset (see
// KeepCounters).
struct Counters
{
    uint64_t allocations = 0;      // successful RTLCompatibleNewDelegate calls
    uint64_t frees = 0;            // RTLCompatibleDeleteDelegate calls with a block
    int64_t liveBlocks = 0;
    int64_t liveBytes = 0;
    uint64_t stringConstructions = 0;  // from text, counted before a possible failure
    uint64_t stringCopies = 0;
    int64_t liveStrings = 0;
    uint64_t fileNews = 0;         // VxFile::operator new
    uint64_t fileDeletes = 0;      // VxFile::operator delete
    int64_t liveFiles = 0;         // constructed minus destroyed VxFile objects
};

// Keeps the counters while on; off by default, so that the framework runs
// without the bookkeeping. Each event counts when it happens, if the counters
// are on then: the making of a block, string or file while they are off goes
// uncounted, but its end, once they are on, counts. So the live counts hold
// what is live only from a reset made with the counters on; an end whose
// making went uncounted (made while they were off, or before the reset) takes
// them below zero. A test that reads them resets the counters with them on
// before it makes anything it counts. Faults stay armed either way.
void KeepCounters(bool on);
Counters GetCounters();
// Zeroes the counters and the event log and disarms every fault.
void ResetCounters();

// Records every allocator event while on (off by default: the full table makes
// hundreds of thousands of string events but only a handful of blocks).
void RecordMemoryEvents(bool on);
std::vector<MemoryEvent> MemoryEvents();

// --- Fault injection (1-based; 0 disarms) ------------------------------------

// The n-th RTLCompatibleNewDelegate call from now throws std::bad_alloc.
void FailAllocationAt(uint64_t n);
// The n-th WideString construction from text from now throws std::bad_alloc.
void FailStringConstructionAt(uint64_t n);
// The n-th WideString copy from now throws std::bad_alloc.
void FailStringCopyAt(uint64_t n);
// The n-th VxFile default construction from now throws std::runtime_error.
void FailFileConstructionAt(uint64_t n);
// The n-th GetResourceFile call from now throws std::runtime_error.
void FailGetResourceFileAt(uint64_t n);
void DisarmFaults();

// --- Recording session and registry ------------------------------------------

// One call on the session or its registry, or one GetExecutionContextSession.
struct RegistryCall
{
    enum Kind { QueryInterface, AddRef, Release, AddClassFactory, AddImplementationFactory, SessionFetch };
    Kind kind;
    uint32_t interfaceId = 0;  // QueryInterface
    int32_t plugInId = 0;
    int32_t id = 0;            // class or implementation id
    ImplementationCreateProc create = nullptr;
    ImplementationDestroyProc destroy = nullptr;
    ImplementationSizeProc size = nullptr;
    ImplementationAuxProc auxCallback = nullptr;
    ClassFactoryProc classFactory = nullptr;
    intptr_t spare1 = 0;
    intptr_t spare2 = 0;
};

// A registry that logs every call made on it before it does what the plain
// registry does.
class RecordingRegistry final : public FactoryRegistry
{
public:
    explicit RecordingRegistry(std::vector<RegistryCall>& log) : log_(log) {}

    IZyUnknown* QueryInterface(uint32_t interfaceId) override;
    void AddRef() override;
    void Release() override;
    int32_t AddClassFactory(int32_t plugInId, int32_t classId, ClassFactoryProc factory) override;
    int32_t AddImplementationFactory(int32_t plugInId, int32_t implId,
                                     ImplementationCreateProc create,
                                     ImplementationDestroyProc destroy,
                                     ImplementationSizeProc size,
                                     ImplementationAuxProc auxCallback,
                                     intptr_t spare1, intptr_t spare2) override;

    // The n-th AddImplementationFactory call from now throws std::runtime_error
    // (logged, not kept).
    void FailAddImplementationAt(uint64_t n) { failAddImplAt_ = n; }

private:
    std::vector<RegistryCall>& log_;
    uint64_t failAddImplAt_ = 0;
};

// A session that logs every fetch and every call on it or its registry in
// `calls`, in order.
class RecordingSession final : public Session
{
public:
    RecordingSession() : Session(registry), registry(calls) {}

    IZyUnknown* QueryInterface(uint32_t interfaceId) override;
    // Logs the fetch; answers null when fetchAnswersNull is set.
    IZyUnknown* Fetch() override;

    std::vector<RegistryCall> calls;  // declared before the registry, which logs into it
    RecordingRegistry registry;
    // Answers kFactoryRegistryInterfaceId with null.
    bool answerWithoutRegistry = false;
    // GetExecutionContextSession logs the fetch but answers null, as when
    // there is no session; the log goes on recording any call made on this
    // session or its registry.
    bool fetchAnswersNull = false;
};

// An owning object for implementations: counts the calls made on it.
class CountingOwner final : public IZyUnknown
{
public:
    IZyUnknown* QueryInterface(uint32_t interfaceId) override;
    void AddRef() override { ++addRefs; }
    void Release() override { ++releases; }

    // What QueryInterface answers for ids it is asked; null unless set.
    IZyUnknown* answer = nullptr;
    int queries = 0;
    uint32_t lastQueriedId = 0;
    int addRefs = 0;
    int releases = 0;
};

} // namespace standin
