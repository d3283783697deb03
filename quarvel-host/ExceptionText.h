// What an exception says, for the messages of quarvel-host and for its
// terminate handler, read through the standard library alone.
#pragma once

// The text for an exception that is not a std::exception, of this C++
// runtime or another (a plug-in built against another standard library).
constexpr const char* kNotAStdException = "an exception that is not a std::exception";
// The text for a std::exception whose what() gives null.
constexpr const char* kNoMessage = "(no message)";
// The text at terminate when there is no exception this runtime can read.
constexpr const char* kNoReadableException =
    "no exception this runtime can read (one of another C++ runtime, or std::terminate called)";

// Inside a handler (a catch block, or code it calls), what the exception
// being handled says: what() of a std::exception ("(no message)" when it
// gives null), or that it is not one. Never null. Allocates nothing, so that
// a handler short of memory can use it. Outside a handler it would end the
// program (a rethrow with nothing to rethrow).
const char* HandledExceptionText() noexcept;

// In a terminate handler, what the exception that ended the program says, as
// HandledExceptionText; kNoReadableException where std::current_exception()
// has none: an exception of another runtime, or std::terminate called
// directly. Allocates nothing.
const char* TerminatingExceptionText() noexcept;
