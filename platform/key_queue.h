// The key queue: a ring of 8192 slots holding up to 8191 key events. One
// thread (the window's event thread) pushes, one thread (the program thread)
// takes. When the ring is full, a new event drops the oldest one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/input_wake.h"

namespace rt {

// Key codes of the runtime layer: a character key gives its character, an
// extended key its scan code times 256; a release is the code negated.
inline constexpr std::int32_t key_enter = 13;
inline constexpr std::int32_t key_escape = 27;
inline constexpr std::int32_t key_r_upper = 'R';
inline constexpr std::int32_t key_r_lower = 'r';
inline constexpr std::int32_t key_up = 72 * 256;
inline constexpr std::int32_t key_down = 80 * 256;
inline constexpr std::int32_t key_left = 75 * 256;
inline constexpr std::int32_t key_right = 77 * 256;
static_assert(key_up == 18432 && key_down == 20480 && key_left == 19200 && key_right == 19712);
static_assert(key_r_upper == 82 && key_r_lower == 114);

class KeyQueue {
 public:
  static constexpr std::size_t slots = 8192;
  static constexpr std::size_t capacity = slots - 1;

  // Each push is counted on `wake` (set before the threads start).
  void set_wake(InputWake* wake) { wake_ = wake; }

  // Producer side. A press is the key code, a release the code negated.
  void push(std::int32_t event);
  // Consumer side: the oldest event, or 0 when the queue is empty.
  std::int32_t take();

  std::size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  // head_ and tail_ count events ever taken and ever pushed; they never wrap
  // in practice, so an index is never mistaken for an older one.
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> tail_{0};
  std::array<std::atomic<std::int32_t>, slots> ring_{};
  InputWake* wake_ = nullptr;
};

}  // namespace rt
