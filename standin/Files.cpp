#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "host/MBaseResourceAccess.h"
#include "host/VxFile.h"
#include "standin/FrameworkHook.h"

namespace {

using standin::FrameworkEvent;
using standin::detail::Notify;

std::atomic<uint64_t> gNextFileId{1};

} // namespace

VxFile::VxFile()
{
    if (Notify(FrameworkEvent::FileConstructing))
        throw std::runtime_error("VxFile: cannot open the plug-in file");
    // Relaxed ordering is enough because only the uniqueness of each id matters; ids start at 1.
    fileId_ = gNextFileId.fetch_add(1, std::memory_order_relaxed);
    Notify(FrameworkEvent::FileMade);
}

// A copy keeps the original's id and counts as one more live file.
VxFile::VxFile(const VxFile& other) : fileId_(other.fileId_)
{
    Notify(FrameworkEvent::FileMade);
}

VxFile::~VxFile()
{
    Notify(FrameworkEvent::FileDestroyed);
}

void* VxFile::operator new(std::size_t size)
{
    void* block = std::malloc(size);
    if (block == nullptr)
        throw std::bad_alloc();
    // This is reported only once the block exists, so a failed malloc raises no FileNew.
    Notify(FrameworkEvent::FileNew);
    return block;
}

void VxFile::operator delete(void* block) noexcept
{
    if (block == nullptr)
        return;
    Notify(FrameworkEvent::FileDelete);
    std::free(block);
}

MBaseResourceAccess::MBaseResourceAccess(ResourceFileInfo* info) : info_(info) {}

MBaseResourceAccess::~MBaseResourceAccess() = default;

const VxFile& MBaseResourceAccess::GetResourceFile()
{
    if (Notify(FrameworkEvent::ResourceFileAsked))
        throw std::runtime_error("MBaseResourceAccess: resource file unavailable");
    // The record and its file must both already be set; otherwise there is nothing to return a
    // reference to.
    if (info_ == nullptr || info_->plugInFile == nullptr)
        throw std::runtime_error("MBaseResourceAccess: the plug-in has no file yet");
    return *info_->plugInFile;
}
