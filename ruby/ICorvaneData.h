// The ruby-data interface: six strings for every code point U+4E00..U+9FA5.
// The host calls the operations by their place, so their order is fixed: the
// sort key comes first among the getters.
#pragma once

#include <cstdint>

#include "host/IZyUnknown.h"
#include "host/WideString.h"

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
