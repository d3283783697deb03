// Controls of the stand-in framework, for the host program and the tests:
// fault injection, counters, the current session and a recording registry.
// The real framework has none of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/IZyUnknown.h"
#include "host/Session.h"

namespace standin {

// --- Counters ---------------------------------------------------------------

struct MemoryEvent
{
    bool isNew;        // true: RTLCompatibleNewDelegate, false: RTLCompatibleDeleteDelegate
    std::size_t size;  // bytes asked for, or the size of the block given back
    void* block;
};

struct Counters
{
    uint64_t allocations = 0;      // successful RTLCompatibleNewDelegate calls
    uint64_t frees = 0;            // RTLCompatibleDeleteDelegate calls with a block
    uint64_t liveBlocks = 0;
    uint64_t liveBytes = 0;
    uint64_t stringConstructions = 0;  // from text, counted before a possible failure
    uint64_t stringCopies = 0;
    int64_t liveStrings = 0;
    uint64_t fileNews = 0;         // VxFile::operator new
    uint64_t fileDeletes = 0;      // VxFile::operator delete
    int64_t liveFiles = 0;         // constructed minus destroyed VxFile objects
};

Counters GetCounters();
// Zeroes the counters and the event log and disarms every fault.
void ResetCounters();

// Records every allocator event while on (off by default: the full table makes
// hundreds of thousands of string events but only a handful of blocks).
void RecordMemoryEvents(bool on);

// String counters (constructions, copies, live strings) are kept while on, the
// default. Benchmarks turn them off to time the strings without the
// bookkeeping; faults stay armed either way.
void CountStrings(bool on);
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

// --- Session and registry ----------------------------------------------------

// A registry that records every call made on it, in order.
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

struct RegisteredImplementation
{
    int32_t plugInId;
    int32_t implId;
    ImplementationCreateProc create;
    ImplementationDestroyProc destroy;
    ImplementationSizeProc size;
    ImplementationAuxProc auxCallback;
    intptr_t spare1;
    intptr_t spare2;
};

class RecordingRegistry final : public IFactoryRegistry
{
public:
    IZyUnknown* QueryInterface(uint32_t interfaceId) override;
    void AddRef() override;
    void Release() override;
    int32_t CountFactories() override;
    int32_t AddClassFactory(int32_t plugInId, int32_t classId, ClassFactoryProc factory) override;
    int32_t RemoveFactories(int32_t plugInId) override;
    int32_t AddImplementationFactory(int32_t plugInId, int32_t implId,
                                     ImplementationCreateProc create,
                                     ImplementationDestroyProc destroy,
                                     ImplementationSizeProc size,
                                     ImplementationAuxProc auxCallback,
                                     intptr_t spare1, intptr_t spare2) override;

    // The n-th AddImplementationFactory call from now throws std::runtime_error.
    void FailAddImplementationAt(uint64_t n) { failAddImplAt_ = n; }

    int64_t References() const { return references_; }
    const std::vector<RegisteredImplementation>& Implementations() const { return implementations_; }
    const RegisteredImplementation* Find(int32_t implId) const;

    // Calls on this registry, shared with the session's log.
    std::vector<RegistryCall>* log = nullptr;

private:
    int64_t references_ = 0;
    uint64_t failAddImplAt_ = 0;
    std::vector<RegisteredImplementation> implementations_;
};

// A session that answers kFactoryRegistryInterfaceId with its registry (one
// reference added), or with null when told to.
class Session final : public IZyUnknown
{
public:
    Session();
    IZyUnknown* QueryInterface(uint32_t interfaceId) override;
    void AddRef() override {}
    void Release() override {}

    RecordingRegistry registry;
    bool answerWithoutRegistry = false;
    // GetExecutionContextSession logs the fetch here but answers null, as
    // when there is no session; the logs go on recording any call made on
    // this session or its registry.
    bool fetchAnswersNull = false;
    std::vector<RegistryCall> calls;  // session and registry calls, in order
};

// Sets what GetExecutionContextSession answers (null by default). Every call of
// GetExecutionContextSession is logged in the session's `calls`.
void SetExecutionContextSession(Session* session);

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
