// How long a test waits for something that must happen: long enough that
// only a hang or a lost event runs past it, also on a busy machine and under
// ThreadSanitizer, which runs a program several times slower. How soon
// things happen is measured by the window benchmark (bench/), not here.
#pragma once

#include <chrono>

namespace test {

#if defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::seconds hang_limit{60};
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr std::chrono::seconds hang_limit{60};
#else
inline constexpr std::chrono::seconds hang_limit{20};
#endif
#else
inline constexpr std::chrono::seconds hang_limit{20};
#endif

}  // namespace test
