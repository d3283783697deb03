// The ruby-data service: builds its own copy of the whole ruby table when it is
// created and answers the six getters of ICorvaneData from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/CZyUnknown.h"
#include "ruby/ICorvaneData.h"
#include "ruby/RubyConstants.h"
#include "ruby/RubyTable.h"

class Rubydata : public CZyUnknown<ICorvaneData>
{
public:
    // Builds the whole table. If that fails, what was built is released and the
    // exception passes on.
    explicit Rubydata(IZyUnknown* owner);
    Rubydata(const Rubydata&) = delete;
    Rubydata& operator=(const Rubydata&) = delete;

    WideString GetSortKey(const uint32_t& codePoint) override;
    WideString GetPinyin(const uint32_t& codePoint) override;
    WideString GetPinyinCapitalized(const uint32_t& codePoint) override;
    WideString GetPinyinUpper(const uint32_t& codePoint) override;
    WideString GetZhuyin(const uint32_t& codePoint) override;
    WideString GetStrokeCount(const uint32_t& codePoint) override;

    // Creates the empty table, reserved to its final size, unless there is one.
    void CreateRubyTable();
    // Releases the strings, the buffer and the record.
    void ReleaseRubyTable() noexcept;

    // Read by the builders before every append.
    RubyTable* table;

    ~Rubydata() = default;

private:
    // The string of `field` for `codePoint`; an empty string for a code point
    // outside the table or a row not built.
    WideString Field(uint32_t codePoint, uint32_t field) const;
};

void* CreateRubydata(IZyUnknown* owner);
void DestroyRubydata(void* object);
std::size_t SizeOfRubydata();
void RubydataAuxCallback();
