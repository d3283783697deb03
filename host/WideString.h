// The host's wide-character string. Text is held as UTF-16 code units; short
// strings (up to kInlineCapacity units) live inside the object, so making one
// allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class WideString
{
public:
    static constexpr uint32_t kInlineCapacity = 11;
    // Length argument meaning "the whole text, up to its terminating zero".
    static constexpr int kWholeWideText = 0x7fffffff;
    static constexpr int kWholeNarrowText = -1;

    WideString() noexcept;
    // UTF-32 text; `length` units, or up to the terminator when `length` is
    // negative or kWholeWideText. Characters beyond the BMP become surrogate pairs.
    WideString(const wchar_t* text, int length);
    // Narrow text, one unit per byte (ASCII, read as Latin-1); `length` as above.
    WideString(const char* text, int length);
    WideString(const WideString& other);
    WideString& operator=(const WideString& other);
    ~WideString();

    uint32_t Length() const noexcept { return length_; }
    bool IsEmpty() const noexcept { return length_ == 0; }
    const char16_t* Units() const noexcept { return length_ <= kInlineCapacity ? local_ : heap_; }
    bool IsInline() const noexcept { return length_ <= kInlineCapacity; }

    std::string ToUtf8() const;

    friend bool operator==(const WideString& a, const WideString& b) noexcept;
    friend bool operator!=(const WideString& a, const WideString& b) noexcept { return !(a == b); }

private:
    // Text that does not fit inside, or holds characters beyond the BMP.
    void AssignLong(const wchar_t* text, uint32_t limit);

    uint32_t length_ = 0;
    union {
        char16_t local_[kInlineCapacity + 1];
        char16_t* heap_;
    };
};
