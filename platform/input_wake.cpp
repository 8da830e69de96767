#include "platform/input_wake.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace rt {

namespace {
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

std::uint32_t* word(std::atomic<std::uint32_t>& a) { return reinterpret_cast<std::uint32_t*>(&a); }

void futex_wait(std::atomic<std::uint32_t>& a, std::uint32_t expected) {
  // Returns at once when the word no longer holds `expected`; a spurious
  // return is taken care of by the caller's loop.
  syscall(SYS_futex, word(a), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake_all(std::atomic<std::uint32_t>& a) {
  syscall(SYS_futex, word(a), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
}  // namespace

// The counter is raised before the sleepers are read, and a sleeper is
// counted before it reads the counter (both sequentially consistent), so
// either the notifier sees the sleeper or the sleeper sees the new count.
void InputWake::notify() {
  const int saved_errno = errno;
  events_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) > 0) {
    wake_calls_.fetch_add(1, std::memory_order_relaxed);
    futex_wake_all(events_);
  }
  errno = saved_errno;
}

void InputWake::wait_for_change(std::uint32_t seen) {
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  sleeps_.fetch_add(1, std::memory_order_seq_cst);
  while (events_.load(std::memory_order_seq_cst) == seen) futex_wait(events_, seen);
  sleepers_.fetch_sub(1, std::memory_order_seq_cst);
}

bool InputWake::resume() {
  const bool was_paused = paused_.exchange(false, std::memory_order_seq_cst);
  if (was_paused) notify();
  return was_paused;
}

void InputWake::wait_while_paused() {
  for (;;) {
    const std::uint32_t seen = events();
    if (!paused()) return;
    wait_for_change(seen);
  }
}

void InputWake::interrupt() {
  paused_.store(false, std::memory_order_seq_cst);
  notify();
}

}  // namespace rt
