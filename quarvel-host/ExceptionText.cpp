#include "quarvel-host/ExceptionText.h"

#include <exception>

const char* HandledExceptionText() noexcept
{
    try {
        throw;
    } catch (const std::exception& e) {
        const char* what = e.what();
        return what != nullptr ? what : kNoMessage;
    } catch (...) {
        return kNotAStdException;
    }
}

const char* TerminatingExceptionText() noexcept
{
    // Empty for an exception of another runtime too: this runtime cannot
    // hold it in an exception_ptr, and so cannot rethrow it either.
    if (!std::current_exception())
        return kNoReadableException;
    return HandledExceptionText();
}
