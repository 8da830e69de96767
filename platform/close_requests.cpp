#include "platform/close_requests.h"

namespace rt {

void CloseRequests::post(int kind) {
  // The request is recorded first, so one that races with the first query
  // is either acted on here or seen by that query.
  pending_.fetch_or(kind, std::memory_order_acq_rel);
  if (wake_) wake_->interrupt();
  if (!queried_.load(std::memory_order_acquire) && immediate_exit_) immediate_exit_();
}

int CloseRequests::take() {
  queried_.store(true, std::memory_order_release);
  return pending_.exchange(0, std::memory_order_acq_rel);
}

}  // namespace rt
