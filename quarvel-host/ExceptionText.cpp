#include "quarvel-host/ExceptionText.h"

#include <exception>

const char* CurrentExceptionText() noexcept
{
    if (!std::current_exception())
        return nullptr;
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}
