// The key queue: a ring of 8192 slots holding up to 8191 key events. One
// thread (the window's event thread) pushes, one thread (the program thread)
// takes. When the ring is full, a new event drops the oldest one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace rt {

// Key codes of the runtime layer.
inline constexpr std::int32_t key_enter = 13;
inline constexpr std::int32_t key_escape = 27;
inline constexpr std::int32_t key_up = 18432;
inline constexpr std::int32_t key_down = 20480;
inline constexpr std::int32_t key_left = 19200;
inline constexpr std::int32_t key_right = 19712;

class KeyQueue {
 public:
  static constexpr std::size_t slots = 8192;
  static constexpr std::size_t capacity = slots - 1;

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
};

}  // namespace rt
