// What the exception being handled says, for the messages of quarvel-host
// and for its terminate handlers.
#pragma once

// The text for an exception of another C++ runtime (a plug-in built against
// another standard library), or for one that is not a std::exception.
constexpr const char* kNotAStdException = "an exception that is not a std::exception";
// The text for a std::exception whose what() gives null.
constexpr const char* kNoMessage = "(no message)";

// What the exception being handled says: what() of a std::exception
// ("(no message)" when it gives null), or that it is not one, whichever
// runtime raised it; null only when none is being handled. Allocates
// nothing, so that a terminate handler short of memory can use it too.
const char* CurrentExceptionText() noexcept;
