// A call into the plug-in's code: marked as the plug-in's for the run's
// endings, and whatever it throws turned into a PlugInError.
#pragma once

#include <string>

#include "quarvel-host/ExceptionText.h"
#include "quarvel-host/PlugInError.h"
#include "quarvel-host/RunEnding.h"

// Calls `call`, plug-in code that is `doing` that ("registering", ...), and
// returns what it returns. Whatever it throws becomes a PlugInError whose
// text is describe(what the exception says). The plug-in's exception is
// destroyed before that is thrown, and its destructor is the plug-in's code
// too: should it throw as well, the first failure stays first, and
// PlugInError::Later() says "destroying the plug-in's exception failed: ...".
template <typename Call, typename Describe>
auto CallPlugIn(const char* doing, Call&& call, Describe&& describe) -> decltype(call())
{
    const PlugInCode code(doing);
    std::string failure;
    try {
        try {
            return call();
        } catch (...) {
            failure = describe(HandledExceptionText());
        }  // leaving the handler destroys the plug-in's exception
    } catch (...) {
        if (failure.empty())
            throw;  // no text could be made for the first failure
        throw PlugInError(failure, std::string("destroying the plug-in's exception failed: ") + HandledExceptionText());
    }
    throw PlugInError(failure);
}
