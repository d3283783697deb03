// Which sanitizer the tests are built under, for the few checks that differ
// there (resident memory, reuse of freed blocks, how often a table is rebuilt).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_UNDER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define CORVANE_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_UNDER_TSAN 1
#endif
#endif
