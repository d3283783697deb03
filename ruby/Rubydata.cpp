/*
 * Implements the ruby-data service. The constructor fills a RubyTable row by row, and each getter
 * maps a code point and a field number to one slot, returning a copy of that string.
 * CreateRubydata and DestroyRubydata place the object in a host block and remove it, and a static
 * registrar hands both functions to the factory list.
 */
#include "ruby/Rubydata.h"

#include <new>

#include "host/Q7Memory.h"
#include "plugin/FactoryNodes.h"
#include "plugin/ImplementationIds.h"
#include "ruby/blocks/RubyBuilders.h"

static_assert(sizeof(Rubydata) == 24, "Rubydata holds its owner and its table");

Rubydata::Rubydata(IZyUnknown* owner) : CZyUnknown<ICorvaneData>(owner), table(nullptr)
{
    try {
        CreateRubyTable();
        // Each builder appends its 100 code points at the end of the table, so
        // the order of these calls is what puts every row at its index.
#include "ruby/blocks/RubyBuilderCalls.inc"
    } catch (...) {
        // The destructor is defaulted and does not free the table, so a failed build must release
        // it here.
        ReleaseRubyTable();
        throw;
    }
}

void Rubydata::CreateRubyTable()
{
    if (table != nullptr)
        return;
    table = RubyTable::New();
    table->Reserve(kRubyTableCapacity);
}

void Rubydata::ReleaseRubyTable() noexcept
{
    RubyTable::Delete(table);
    table = nullptr;
}

WideString Rubydata::Field(uint32_t codePoint, uint32_t field) const
{
    if (codePoint < kRubyFirstCodePoint || codePoint > kRubyLastCodePoint)
        return WideString();
    // Each row holds kRubyFieldsPerRow strings. With F per row, the code point two past
    // kRubyFirstCodePoint with field 1 lands at index 2F + 1.
    const uint32_t index = (codePoint - kRubyFirstCodePoint) * kRubyFieldsPerRow + field;
    if (table == nullptr || index >= table->elementCount)
        return WideString();
    return table->data[index];
}

WideString Rubydata::GetSortKey(const uint32_t& codePoint) { return Field(codePoint, kSortKeyField); }
WideString Rubydata::GetPinyin(const uint32_t& codePoint) { return Field(codePoint, kPinyinField); }
WideString Rubydata::GetPinyinCapitalized(const uint32_t& codePoint) { return Field(codePoint, kPinyinCapitalizedField); }
WideString Rubydata::GetPinyinUpper(const uint32_t& codePoint) { return Field(codePoint, kPinyinUpperField); }
WideString Rubydata::GetZhuyin(const uint32_t& codePoint) { return Field(codePoint, kZhuyinField); }
WideString Rubydata::GetStrokeCount(const uint32_t& codePoint) { return Field(codePoint, kStrokeCountField); }

void* CreateRubydata(IZyUnknown* owner)
{
    void* block = Q7Memory::RTLCompatibleNewDelegate(sizeof(Rubydata));
    try {
        return new (block) Rubydata(owner);
    } catch (...) {
        // The constructor has already released its table, so only the raw block remains to free.
        Q7Memory::RTLCompatibleDeleteDelegate(block);
        throw;
    }
}

void DestroyRubydata(void* object)
{
    if (object == nullptr)
        return;
    auto* rubydata = static_cast<Rubydata*>(object);
    // The table is released here because the defaulted destructor leaves it alone; the qualified
    // destructor call then runs without virtual dispatch.
    rubydata->ReleaseRubyTable();
    rubydata->Rubydata::~Rubydata();
    Q7Memory::RTLCompatibleDeleteDelegate(object);
}

std::size_t SizeOfRubydata()
{
    return sizeof(Rubydata);
}

void RubydataAuxCallback() {}

namespace {

ImplementationFactoryNode gRubydataNode;

struct LinkRubydataNode
{
    // Runs once, when the global below is constructed, so registration happens as a side effect of
    // loading this unit.
    LinkRubydataNode()
    {
        AddFactoryNode(&gRubydataNode, kRubydataImpl, CreateRubydata, DestroyRubydata, SizeOfRubydata,
                       RubydataAuxCallback, 0, 0);
    }
};

CORVANE_INIT_ORDER(CORVANE_INIT_PRIORITY_RUBY) LinkRubydataNode gLinkRubydataNode;

} // namespace
