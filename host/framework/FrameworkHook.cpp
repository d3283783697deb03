/*
 * Holds the one installed event hook; storing null turns notification off.
 */
#include "host/framework/FrameworkHook.h"

namespace standin {

namespace detail {

std::atomic<FrameworkHook> gHook{nullptr};

} // namespace detail

void InstallFrameworkHook(FrameworkHook hook) noexcept
{
    detail::gHook.store(hook, std::memory_order_relaxed);
}

} // namespace standin
