// The game as the benchmark runs it: the same program, and a trace of when
// key events enter the runtime and when frames are swapped in, written to
// the file named by $BENCH_TRACE as lines of CLOCK_MONOTONIC nanoseconds:
//   first_frame <t>      the first frame presented
//   key <n> <latency>    the n-th key press (counted from 1) to the first
//                        frame showing its effect
//   present <duration>   drawing and swapping one frame
//   keys <count>         key events queued so far (with every frame)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "bench/monotonic_clock.h"
#include "game/game.h"
#include "platform/window/window_app.h"

namespace {

// A key press whose effect no frame has shown yet.
struct PendingKey {
  long number;
  std::int64_t time;
  std::uint64_t page_version;
};

struct Trace {
  std::mutex mutex;
  std::FILE* out = nullptr;
  bool first_frame_seen = false;
  long presses = 0;
  std::vector<PendingKey> pending;
  std::atomic<long> keys{0};
};

Trace trace;

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("BENCH_TRACE")) trace.out = std::fopen(path, "w");
  win::AppHooks hooks;
  hooks.key_pushed = [](std::int32_t event, std::uint64_t page_version) {
    trace.keys.fetch_add(1, std::memory_order_relaxed);
    if (event <= 0) return;
    const std::int64_t t = bench::now_ns();
    std::lock_guard lock(trace.mutex);
    trace.pending.push_back({++trace.presses, t, page_version});
  };
  hooks.frame_swapped = [](std::uint64_t page_version, std::int64_t present_ns) {
    const std::int64_t t = bench::now_ns();
    std::lock_guard lock(trace.mutex);
    if (trace.out == nullptr) return;
    if (!trace.first_frame_seen) {
      trace.first_frame_seen = true;
      std::fprintf(trace.out, "first_frame %lld\n", static_cast<long long>(t));
    }
    std::fprintf(trace.out, "present %lld\nkeys %ld\n", static_cast<long long>(present_ns),
                 trace.keys.load(std::memory_order_relaxed));
    // Each key by its own number: a late one holds up no other.
    std::erase_if(trace.pending, [&](const PendingKey& key) {
      if (page_version <= key.page_version) return false;
      std::fprintf(trace.out, "key %ld %lld\n", key.number, static_cast<long long>(t - key.time));
      return true;
    });
    std::fflush(trace.out);
  };
  return win::run_window_app(argc, argv, run_game, builtin_data_text, hooks);
}
