// The error of a plug-in that cannot be loaded or that failed.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// A plug-in that cannot be loaded or that failed; the text says which and
// why. Where cleaning up after the failure failed too (the plug-in's
// exception threw as it was destroyed), Later() says so, for a line of its
// own after the first.
class PlugInError : public std::runtime_error
{
public:
    explicit PlugInError(const std::string& what, std::string later = std::string())
        : std::runtime_error(what), later_(std::move(later))
    {
    }

    // Empty when nothing failed after the first failure.
    const std::string& Later() const noexcept { return later_; }

private:
    std::string later_;
};
