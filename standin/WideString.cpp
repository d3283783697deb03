#include "host/WideString.h"

#include <cstring>
#include <new>
#include <utility>

#include "host/Q7Memory.h"
#include "standin/FrameworkHook.h"
#include "utf8/Utf8.h"

namespace {

using standin::FrameworkEvent;
using standin::detail::Notify;

bool WholeText(int length)
{
    // A negative length or kWholeWideText means the text is read up to its terminating zero.
    return length < 0 || length == WideString::kWholeWideText;
}

} // namespace

WideString::WideString() noexcept
{
    local_[0] = 0;
    Notify(FrameworkEvent::StringMade);
}

WideString::WideString(const wchar_t* text, int length)
{
    if (Notify(FrameworkEvent::StringFromText))
        throw std::bad_alloc();

    const bool whole = WholeText(length);
    const uint32_t limit = whole ? UINT32_MAX : static_cast<uint32_t>(length);
    // Short text of the BMP, which is nearly all text, goes straight inside.
    uint32_t count = 0;
    if (text != nullptr) {
        for (; count < limit && text[count] != 0; ++count) {
            const uint32_t c = static_cast<uint32_t>(text[count]);
            // The fast path stops at the inline limit or at the first code point that needs a
            // surrogate pair.
            if (count == kInlineCapacity || c > 0xFFFF)
                break;
            local_[count] = static_cast<char16_t>(c);
        }
        if (count < limit && text[count] != 0) {
            // AssignLong starts over from the first character, since a surrogate pair or a heap
            // buffer changes where every unit goes.
            AssignLong(text, limit);
            Notify(FrameworkEvent::StringMade);
            return;
        }
    }
    local_[count] = 0;
    length_ = count;
    Notify(FrameworkEvent::StringMade);
}

void WideString::AssignLong(const wchar_t* text, uint32_t limit)
{
    // Count the UTF-16 units first, so the text is converted in one pass.
    uint32_t units = 0;
    uint32_t count = 0;
    for (; count < limit && text[count] != 0; ++count)
        units += static_cast<uint32_t>(text[count]) > 0xFFFF && static_cast<uint32_t>(text[count]) <= 0x10FFFF ? 2 : 1;
    char16_t* out = local_;
    if (units > kInlineCapacity)
        out = static_cast<char16_t*>(Q7Memory::RTLCompatibleNewDelegate((units + 1) * sizeof(char16_t)));
    char16_t* p = out;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if (c > 0x10FFFF)
            c = 0xFFFD;
        if (c > 0xFFFF) {
            // For example, U+1F600 becomes 0xF600 here, then the units 0xD83D and 0xDE00.
            c -= 0x10000;
            *p++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *p++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            *p++ = static_cast<char16_t>(c);
        }
    }
    *p = 0;
    if (out != local_)
        heap_ = out;
    length_ = units;
}

WideString::WideString(const char* text, int length)
{
    if (Notify(FrameworkEvent::StringFromText))
        throw std::bad_alloc();

    uint32_t count = 0;
    if (text != nullptr) {
        while ((WholeText(length) || count < static_cast<uint32_t>(length)) && text[count] != 0)
            ++count;
    }
    char16_t* out = local_;
    if (count > kInlineCapacity)
        out = static_cast<char16_t*>(Q7Memory::RTLCompatibleNewDelegate((count + 1) * sizeof(char16_t)));
    // Each byte becomes one unit of the same value, so multi-byte UTF-8 is not decoded.
    for (uint32_t i = 0; i < count; ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    out[count] = 0;
    if (out != local_)
        heap_ = out;
    length_ = count;
    Notify(FrameworkEvent::StringMade);
}

WideString::WideString(const WideString& other)
{
    if (Notify(FrameworkEvent::StringCopying))
        throw std::bad_alloc();
    // length_ decides the representation, so the inline branch copies the whole inline array,
    // terminator included.
    if (other.length_ <= kInlineCapacity) {
        std::memcpy(local_, other.local_, sizeof(local_));
    } else {
        // length_ + 1 units are allocated so that the terminating zero is copied too.
        heap_ = static_cast<char16_t*>(Q7Memory::RTLCompatibleNewDelegate((other.length_ + 1) * sizeof(char16_t)));
        std::memcpy(heap_, other.heap_, (other.length_ + 1) * sizeof(char16_t));
    }
    length_ = other.length_;
    Notify(FrameworkEvent::StringMade);
}

WideString& WideString::operator=(const WideString& other)
{
    if (this != &other) {
        // Copying first means that a copy which throws leaves this string unchanged.
        WideString copy(other);
        // Swap representations; `copy` releases ours.
        std::swap(length_, copy.length_);
        char16_t tmp[kInlineCapacity + 1];
        std::memcpy(tmp, local_, sizeof(local_));
        std::memcpy(local_, copy.local_, sizeof(local_));
        std::memcpy(copy.local_, tmp, sizeof(local_));
    }
    return *this;
}

WideString::~WideString()
{
    if (length_ > kInlineCapacity)
        Q7Memory::RTLCompatibleDeleteDelegate(heap_);
    Notify(FrameworkEvent::StringDestroyed);
}

std::string WideString::ToUtf8() const
{
    std::string out;
    out.reserve(length_);
    const char16_t* units = Units();
    for (uint32_t i = 0; i < length_;) {
        char bytes[kMaxUtf8Bytes];
        // The loop relies on NextCodePoint to advance i, since it has no step of its own.
        const char* const end = PutUtf8(bytes, NextCodePoint(units, length_, i));
        for (const char* b = bytes; b != end; ++b)
            out.push_back(*b);
    }
    return out;
}

bool operator==(const WideString& a, const WideString& b) noexcept
{
    // Lengths are compared first, so memcmp never reads past the shorter string.
    return a.length_ == b.length_ &&
           std::memcmp(a.Units(), b.Units(), a.length_ * sizeof(char16_t)) == 0;
}
