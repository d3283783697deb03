#include "quarvel-host/ExceptionText.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

#include <cstdint>
#include <exception>

// The C++ runtime's personality routine, which the unwinder calls for every
// frame of this runtime's code while an exception passes through.
extern "C" _Unwind_Reason_Code __gxx_personality_v0(int, _Unwind_Action, _Unwind_Exception_Class,
                                                    _Unwind_Exception*, _Unwind_Context*);

namespace {

// Whether an exception has been caught and is being handled, this runtime's
// or a foreign one. std::current_exception() is empty for an exception
// raised by another runtime; the runtime's own record of caught exceptions
// still holds it (the Itanium C++ ABI's __cxa_eh_globals, whose first member
// is the innermost caught exception).
bool HandlingAnException() noexcept
{
    const void* const* globals = reinterpret_cast<const void* const*>(abi::__cxa_get_globals());
    return globals != nullptr && *globals != nullptr;
}

struct StackWalk
{
    int frames = 0;
    bool inPersonality = false;
};

_Unwind_Reason_Code VisitFrame(_Unwind_Context* context, void* argument)
{
    auto* walk = static_cast<StackWalk*>(argument);
    if (++walk->frames > 16)
        return _URC_END_OF_STACK;
    const uintptr_t ip = _Unwind_GetIP(context);
    Dl_info info;
    if (ip != 0 && dladdr(reinterpret_cast<void*>(ip - 1), &info) != 0 &&
        info.dli_saddr == reinterpret_cast<void*>(&__gxx_personality_v0)) {
        walk->inPersonality = true;
        return _URC_END_OF_STACK;
    }
    return _URC_NO_REASON;
}

// Whether the runtime's personality routine called terminate on the way
// here: an exception reached a frame that must not let it out. For a foreign
// exception it calls terminate directly, recording nothing.
bool TerminatedByThePersonality() noexcept
{
    StackWalk walk;
    _Unwind_Backtrace(&VisitFrame, &walk);
    return walk.inPersonality;
}

} // namespace

const char* CurrentExceptionText() noexcept
{
    if (!std::current_exception())
        return HandlingAnException() || TerminatedByThePersonality() ? kNotAStdException : nullptr;
    try {
        throw;
    } catch (const std::exception& e) {
        const char* what = e.what();
        return what != nullptr ? what : kNoMessage;
    } catch (...) {
        return kNotAStdException;
    }
}
