// The host's file object. Allocated with its own operator new and deleted
// through its virtual destructor.
#pragma once

#include <cstddef>
#include <cstdint>

class VxFile
{
public:
    VxFile();
    VxFile(const VxFile& other);
    VxFile& operator=(const VxFile& other) = default;
    virtual ~VxFile();

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

    // Identity of the file this object names; copies name the same file.
    uint64_t FileId() const noexcept { return fileId_; }

private:
    uint64_t fileId_;
};
