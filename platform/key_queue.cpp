#include "platform/key_queue.h"

namespace rt {

void KeyQueue::push(std::int32_t event) {
  const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  std::uint64_t head = head_.load(std::memory_order_acquire);
  if (tail - head >= capacity) {
    // Full: drop the oldest. If the consumer took it meanwhile, the CAS
    // fails and there is room anyway.
    head_.compare_exchange_strong(head, head + 1, std::memory_order_acq_rel);
  }
  // The slot written here is never the one a consumer may still be reading
  // successfully: reusing it needs head_ to have moved past it, and then
  // that consumer's CAS on head_ fails.
  ring_[tail % slots].store(event, std::memory_order_release);
  tail_.store(tail + 1, std::memory_order_release);
  if (wake_) wake_->notify();
}

std::int32_t KeyQueue::take() {
  std::uint64_t head = head_.load(std::memory_order_acquire);
  for (;;) {
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    if (head == tail) return 0;
    const std::int32_t event = ring_[head % slots].load(std::memory_order_acquire);
    if (head_.compare_exchange_weak(head, head + 1, std::memory_order_acq_rel)) return event;
    // The producer dropped this event (or the CAS failed spuriously); head
    // now holds the current value, try again from there.
  }
}

std::size_t KeyQueue::size() const {
  const std::uint64_t head = head_.load(std::memory_order_acquire);
  const std::uint64_t tail = tail_.load(std::memory_order_acquire);
  return static_cast<std::size_t>(tail - head);
}

}  // namespace rt
