/*
 * Sizes the ruby table as six strings per code point and fixes each field's place in a row.
 */
#pragma once

#include <cstdint>

#include "ruby/ICorvaneData.h"

constexpr uint32_t kRubyFieldsPerRow = 6;
constexpr uint32_t kRubyTableCapacity = (kRubyLastCodePoint - kRubyFirstCodePoint + 1) * kRubyFieldsPerRow;

static_assert(kRubyTableCapacity == 125412, "20,902 code points of six strings");

// Field numbers within a row.
enum RubyField : uint32_t {
    kPinyinField = 0,
    kPinyinCapitalizedField = 1,
    kPinyinUpperField = 2,
    kZhuyinField = 3,
    kStrokeCountField = 4,
    // Unlike the getters' order, here the sort key comes last.
    kSortKeyField = 5,
};
