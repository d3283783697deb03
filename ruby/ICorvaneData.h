// The ruby-data interface: six strings for every code point from
// kRubyFirstCodePoint to kRubyLastCodePoint. The host calls the operations by
// their place, so their order is fixed: the sort key comes first among the
// getters.
#pragma once

#include <cstdint>

#include "host/IZyUnknown.h"
#include "host/WideString.h"

// The code points the getters answer for: U+4E00 to U+9FA5.
constexpr uint32_t kRubyFirstCodePoint = 0x4E00;
constexpr uint32_t kRubyLastCodePoint = 0x9FA5;

class ICorvaneData : public IZyUnknown
{
public:
    virtual WideString GetSortKey(const uint32_t& codePoint) = 0;
    virtual WideString GetPinyin(const uint32_t& codePoint) = 0;
    virtual WideString GetPinyinCapitalized(const uint32_t& codePoint) = 0;
    virtual WideString GetPinyinUpper(const uint32_t& codePoint) = 0;
    virtual WideString GetZhuyin(const uint32_t& codePoint) = 0;
    virtual WideString GetStrokeCount(const uint32_t& codePoint) = 0;

protected:
    ~ICorvaneData() = default;
};
