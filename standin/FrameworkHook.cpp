/*
 * Stores the one published callback table; the release store pairs with Notify's acquire load.
 */
#include "standin/FrameworkHook.h"

namespace standin {

namespace detail {

std::atomic<const FrameworkCallback*> gHook{nullptr};

} // namespace detail

void InstallFrameworkHook(const FrameworkCallback* callbacks) noexcept
{
    detail::gHook.store(callbacks, std::memory_order_release);
}

} // namespace standin
