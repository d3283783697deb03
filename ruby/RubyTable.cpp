/*
 * Keeps a growable array of WideString in blocks from the host allocator. Append doubles the
 * buffer through Reserve, Clear destroys every string and frees the buffer, and New and Delete
 * place and remove the record itself in a host block.
 */
#include "ruby/RubyTable.h"

#include <new>

#include "host/Q7Memory.h"

void RubyTable::Reserve(uint32_t n)
{
    if (n <= capacity)
        return;
    auto* buffer = static_cast<WideString*>(Q7Memory::RTLCompatibleNewDelegate(sizeof(WideString) * n));
    uint32_t copied = 0;
    // The strings are copied rather than moved, so the old buffer stays intact until every copy
    // has succeeded.
    try {
        for (; copied < elementCount; ++copied)
            new (buffer + copied) WideString(data[copied]);
    } catch (...) {
        while (copied > 0)
            buffer[--copied].~WideString();
        Q7Memory::RTLCompatibleDeleteDelegate(buffer);
        throw;
    }
    for (uint32_t i = 0; i < elementCount; ++i)
        data[i].~WideString();
    Q7Memory::RTLCompatibleDeleteDelegate(data);
    data = buffer;
    capacity = n;
}

void RubyTable::Append(const WideString& s)
{
    if (elementCount == capacity) {
        // Doubling past this would wrap 32 bits; growth runs 16, 32, 64 and so on.
        if (capacity > UINT32_MAX / 2)
            throw std::bad_alloc();
        Reserve(capacity == 0 ? 16 : capacity * 2);
    }
    new (data + elementCount) WideString(s);
    ++elementCount;
}

void RubyTable::Clear() noexcept
{
    if (data != nullptr) {
        for (uint32_t i = 0; i < elementCount; ++i)
            data[i].~WideString();
        Q7Memory::RTLCompatibleDeleteDelegate(data);
    }
    data = nullptr;
    capacity = 0;
    elementCount = 0;
}

RubyTable* RubyTable::New()
{
    return new (Q7Memory::RTLCompatibleNewDelegate(sizeof(RubyTable))) RubyTable();
}

void RubyTable::Delete(RubyTable* table) noexcept
{
    if (table == nullptr)
        return;
    table->Clear();
    table->~RubyTable();
    Q7Memory::RTLCompatibleDeleteDelegate(table);
}
