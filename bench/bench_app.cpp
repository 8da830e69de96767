// The game as the benchmark runs it: the same program, and a trace of when
// key events enter the runtime and when frames are swapped in, written to
// the file named by $BENCH_TRACE as lines of CLOCK_MONOTONIC nanoseconds:
//   first_frame <t>      the first frame presented
//   key <latency>        a key press to the first frame showing its effect
//   present <duration>   drawing and swapping one frame
//   keys <count>         key events queued so far (with every frame)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "bench/monotonic_clock.h"
#include "game/game.h"
#include "platform/window/window_app.h"

namespace {

struct Trace {
  std::mutex mutex;
  std::FILE* out = nullptr;
  bool first_frame_seen = false;
  bool key_pending = false;
  std::int64_t key_time = 0;
  std::uint64_t key_page_version = 0;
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
    std::lock_guard lock(trace.mutex);
    if (trace.key_pending) return;  // a flood: the first key of it counts
    trace.key_pending = true;
    trace.key_time = bench::now_ns();
    trace.key_page_version = page_version;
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
    if (trace.key_pending && page_version > trace.key_page_version) {
      trace.key_pending = false;
      std::fprintf(trace.out, "key %lld\n", static_cast<long long>(t - trace.key_time));
    }
    std::fflush(trace.out);
  };
  return win::run_window_app(argc, argv, run_game, builtin_data_text, hooks);
}
