#include "quarvel-host/ExceptionText.h"

#include <cxxabi.h>

#include <exception>

namespace {

// Whether any exception is being handled, this runtime's or a foreign one.
// std::current_exception() is empty for an exception raised by another
// runtime; the runtime's own record of caught exceptions still holds it. The
// record's first member is the innermost caught exception (the Itanium C++
// ABI's __cxa_eh_globals).
bool HandlingAnException() noexcept
{
    const void* const* globals = reinterpret_cast<const void* const*>(abi::__cxa_get_globals());
    return globals != nullptr && *globals != nullptr;
}

} // namespace

const char* CurrentExceptionText() noexcept
{
    if (!std::current_exception())
        return HandlingAnException() ? kNotAStdException : nullptr;
    try {
        throw;
    } catch (const std::exception& e) {
        const char* what = e.what();
        return what != nullptr ? what : kNoMessage;
    } catch (...) {
        return kNotAStdException;
    }
}
