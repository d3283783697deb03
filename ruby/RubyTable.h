// The record that holds the ruby table: a growable array of WideString whose
// blocks come from the host allocator.
#pragma once

#include <cstdint>

#include "host/WideString.h"

struct RubyTable
{
    uint32_t capacity = 0;
    uint32_t elementCount = 0;
    WideString* data = nullptr;

    // Makes room for at least `n` strings. Live strings move to the new buffer;
    // if a copy throws, the table is left as it was.
    void Reserve(uint32_t n);

    // Copies `s` into the next slot. If the copy throws, nothing is stored.
    // A full table grows; the ruby table is reserved to its final size and
    // never does.
    void Append(const WideString& s);

    // Destroys the strings from the first upward and gives the buffer back.
    void Clear() noexcept;

    static RubyTable* New();
    static void Delete(RubyTable* table) noexcept;
};
