// The error of a plug-in that cannot be loaded or that failed.
#pragma once

#include <stdexcept>

// A plug-in that cannot be loaded or that failed; the text says which and why.
class PlugInError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
