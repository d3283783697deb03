// What the exception being handled says, for the messages of quarvel-host
// and for its terminate handlers.
#pragma once

// What the exception being handled says: what() of a std::exception, or that
// it is not one; null when none is being handled. Allocates nothing, so that
// a terminate handler short of memory can use it too.
const char* CurrentExceptionText() noexcept;
