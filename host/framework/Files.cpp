#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "host/MBaseResourceAccess.h"
#include "host/VxFile.h"
#include "host/framework/StandInState.h"

namespace {

using standin::detail::Count;
using standin::detail::GetState;
using standin::detail::Trip;

// Ids start at 1, and each default-constructed file takes the next one; fetch_add keeps ids
// distinct even with relaxed ordering.
std::atomic<uint64_t> gNextFileId{1};

} // namespace

VxFile::VxFile()
{
    // The call that takes the countdown from 1 to 0 throws before an id is taken or the file is
    // counted, so a failed construction leaves the live count unchanged.
    if (Trip(GetState().failFileConstructionIn))
        throw std::runtime_error("VxFile: cannot open the plug-in file");
    fileId_ = gNextFileId.fetch_add(1, std::memory_order_relaxed);
    Count(GetState(), GetState().liveFiles, 1);
}

// A copy keeps the source's id but is counted as one more live file.
VxFile::VxFile(const VxFile& other) : fileId_(other.fileId_)
{
    Count(GetState(), GetState().liveFiles, 1);
}

VxFile::~VxFile()
{
    Count(GetState(), GetState().liveFiles, -1);
}

void* VxFile::operator new(std::size_t size)
{
    void* block = std::malloc(size);
    if (block == nullptr)
        throw std::bad_alloc();
    Count(GetState(), GetState().fileNews, 1);
    return block;
}

void VxFile::operator delete(void* block) noexcept
{
    if (block == nullptr)
        return;
    Count(GetState(), GetState().fileDeletes, 1);
    std::free(block);
}

MBaseResourceAccess::MBaseResourceAccess(ResourceFileInfo* info) : info_(info) {}

MBaseResourceAccess::~MBaseResourceAccess() = default;

const VxFile& MBaseResourceAccess::GetResourceFile()
{
    if (Trip(GetState().failGetResourceFileIn))
        throw std::runtime_error("MBaseResourceAccess: resource file unavailable");
    // Throws when the record is null or no file has been stored in it yet.
    if (info_ == nullptr || info_->plugInFile == nullptr)
        throw std::runtime_error("MBaseResourceAccess: the plug-in has no file yet");
    return *info_->plugInFile;
}
