// Benchmark of the window (not a test): under a private Xvfb it measures
//  - key to frame: from a key press entering the runtime to the swap of the
//    first frame that shows its effect (arrow keys on the stage-select screen);
//  - start-up: from starting the process to the first frame presented;
//  - idle CPU: the process's CPU time over 5 s on the first screen.
// Usage: window_bench [key samples] [start-up samples]
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/monotonic_clock.h"
#include "tests/window/x_session.h"

using namespace std::chrono_literals;

namespace {

// The game with its trace file.
struct TracedGame {
  TracedGame(const std::string& display, const std::string& trace) : trace_path(trace) {
    std::remove(trace.c_str());
    started = bench::now_ns();
    pid = fork();
    if (pid == 0) {
      setenv("DISPLAY", display.c_str(), 1);
      setenv("BENCH_TRACE", trace.c_str(), 1);
      execl(BENCH_APP, BENCH_APP, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TracedGame() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // The values of the trace lines that start with `tag`.
  std::vector<std::int64_t> values(const std::string& tag) const {
    std::ifstream in(trace_path);
    std::vector<std::int64_t> out;
    std::string word;
    long long value;
    while (in >> word >> value)
      if (word == tag) out.push_back(value);
    return out;
  }
  std::vector<std::int64_t> wait_for(const std::string& tag, std::size_t count, std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto v = values(tag);
    while (v.size() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(1ms);
      v = values(tag);
    }
    return v;
  }
  // CPU time of all its threads so far, from the scheduler's nanosecond
  // accounting.
  double cpu_seconds() const {
    double total = 0;
    std::error_code ignored;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
      std::ifstream in(task.path() / "schedstat");
      long long ns = 0;
      if (in >> ns) total += static_cast<double>(ns) / 1e9;
    }
    return total;
  }

  std::string trace_path;
  pid_t pid = -1;
  std::int64_t started = 0;
};

void report(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%-34s no samples\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))]; };
  std::printf("%-34s n=%zu  median %.2f ms  p95 %.2f ms  max %.2f ms\n", what, ms.size(), at(0.5), at(0.95),
              ms.back());
}

// A key press and release as the X server would deliver them to the window.
void send_key(Display* display, Window window, KeySym keysym) {
  XEvent event{};
  event.xkey.display = display;
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.subwindow = None;
  event.xkey.time = CurrentTime;
  event.xkey.same_screen = True;
  event.xkey.keycode = XKeysymToKeycode(display, keysym);
  event.xkey.type = KeyPress;
  XSendEvent(display, window, True, KeyPressMask, &event);
  event.xkey.type = KeyRelease;
  XSendEvent(display, window, True, KeyReleaseMask, &event);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  const int key_samples = argc > 1 ? std::atoi(argv[1]) : 300;
  const int start_samples = argc > 2 ? std::atoi(argv[2]) : 200;
  xtest::Xvfb x;
  if (!x.ok()) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  const std::string trace = "/tmp/haulmere-bench-" + std::to_string(getpid()) + ".trace";

  // Key to frame, and idle CPU, on one running game.
  {
    TracedGame game(x.display(), trace);
    const unsigned long window = xtest::find_window(x, "Delvo Haulmere");
    if (window == 0 || game.wait_for("first_frame", 1, 30s).empty()) {
      std::fprintf(stderr, "the game did not show its window\n");
      return 1;
    }
    std::this_thread::sleep_for(1s);  // the first screen is complete
    Display* display = XOpenDisplay(x.display().c_str());
    for (int i = 0; i < key_samples; ++i) {
      send_key(display, window, i % 2 == 0 ? XK_Right : XK_Left);
      game.wait_for("key", static_cast<std::size_t>(i + 1), 5s);
      std::this_thread::sleep_for(20ms);
    }
    std::vector<double> ms;
    for (auto ns : game.values("key")) ms.push_back(static_cast<double>(ns) / 1e6);
    report("key to frame", ms);

    std::this_thread::sleep_for(1s);
    for (int run = 0; run < 3; ++run) {
      const double before = game.cpu_seconds();
      const auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(5s);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("idle CPU over %.1f s (run %d)              %.2f %% of one core\n", seconds, run + 1,
                  100.0 * (game.cpu_seconds() - before) / seconds);
    }
    XCloseDisplay(display);
  }

  // Start-up to the first frame.
  std::vector<double> ms;
  for (int i = 0; i < start_samples; ++i) {
    TracedGame game(x.display(), trace);
    const auto first = game.wait_for("first_frame", 1, 30s);
    if (!first.empty()) ms.push_back(static_cast<double>(first[0] - game.started) / 1e6);
  }
  report("start-up to first frame", ms);
  std::remove(trace.c_str());
  return 0;
}
