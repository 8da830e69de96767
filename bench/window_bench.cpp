// Benchmark of the window (not a test). Under a private Xvfb, in one run:
//  - idle: CPU and wake-ups per second of each thread over 10 s on the first
//    screen (from /proc/<pid>/task/*: schedstat and the context switches);
//  - key to frame: from a key press entering the runtime to the swap of the
//    first frame that shows its effect (arrow keys on the stage-select
//    screen, 20 ms apart, then 20 more each after half a second of quiet),
//    beside the time of the present alone;
//  - a flood of 2,000 key presses (and their releases), one a millisecond: CPU
//    used until the game is idle again, in cores, and the frames shown;
//  - start-up to the first frame, the game and a bare FreeGLUT window with
//    the same display mode started in turn.
// Usage: window_bench [key samples] [start-up samples]
//        window_bench --play <folder with ./play> [samples]
//          time from starting ./play to its window (run it once before, so
//          that nothing is left to build)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/monotonic_clock.h"
#include "tests/window/x_session.h"

using namespace std::chrono_literals;

namespace {

// A traced program: the game or the bare window. Its trace is a file in
// memory that only this process holds, which the program opens through
// /proc: however the benchmark ends, no trace file is left behind.
struct Traced {
  Traced(const char* executable, const std::string& display)
      : trace_fd(memfd_create("haulmere-bench-trace", MFD_CLOEXEC)),
        trace_path("/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(trace_fd)) {
    started = bench::now_ns();
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
      xtest::end_with_parent(parent);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("BENCH_TRACE", trace_path.c_str(), 1);
      execl(executable, executable, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Traced() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(trace_fd);
  }
  // Calls `take` with the rest of each trace line that starts with `tag`.
  template <typename Take>
  void read_lines(const std::string& tag, Take take) const {
    std::ifstream in(trace_path);
    std::string line, word;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      if (fields >> word && word == tag) take(fields);
    }
  }
  // The values of the trace lines that start with `tag`.
  std::vector<std::int64_t> values(const std::string& tag) const {
    std::vector<std::int64_t> out;
    read_lines(tag, [&](std::istringstream& fields) {
      long long value;
      if (fields >> value) out.push_back(value);
    });
    return out;
  }
  // The latencies of the key presses with these numbers that have one.
  std::vector<std::int64_t> keys(long first, long last) const {
    std::vector<std::int64_t> out;
    read_lines("key", [&](std::istringstream& fields) {
      long number = 0;
      long long latency = 0;
      if (fields >> number >> latency && number >= first && number <= last) out.push_back(latency);
    });
    return out;
  }
  // Waits for the key press with this number to be shown.
  void wait_for_key(long number, std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (keys(number, number).empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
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

  int trace_fd;
  std::string trace_path;
  pid_t pid = -1;
  std::int64_t started = 0;
};

// What the scheduler counted for one thread so far.
struct TaskStats {
  std::string name;
  double cpu_seconds = 0;
  long switches = 0;  // voluntary and involuntary context switches
};

// Per thread id.
std::map<int, TaskStats> task_stats(pid_t pid) {
  std::map<int, TaskStats> out;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    TaskStats s;
    std::ifstream(task.path() / "comm") >> s.name;
    long long ns = 0;
    if (std::ifstream(task.path() / "schedstat") >> ns) s.cpu_seconds = static_cast<double>(ns) / 1e9;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.find("ctxt_switches:") != std::string::npos) s.switches += std::atol(line.c_str() + line.find(':') + 1);
    }
    const int tid = std::atoi(task.path().filename().c_str());
    if (tid == pid) s.name = "main";
    out[tid] = s;
  }
  return out;
}

double total_cpu(pid_t pid) {
  double total = 0;
  for (const auto& [tid, s] : task_stats(pid)) total += s.cpu_seconds;
  return total;
}

double at_quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

void report(const char* what, const std::vector<double>& ms) {
  if (ms.empty()) {
    std::printf("%-30s no samples\n", what);
    return;
  }
  std::printf("%-30s n=%-4zu median %7.2f ms  p95 %7.2f ms  max %7.2f ms\n", what, ms.size(), at_quantile(ms, 0.5),
              at_quantile(ms, 0.95), *std::max_element(ms.begin(), ms.end()));
}

std::vector<double> in_ms(const std::vector<std::int64_t>& ns) {
  std::vector<double> ms;
  for (auto v : ns) ms.push_back(static_cast<double>(v) / 1e6);
  return ms;
}

// Idle: CPU and wake-ups of each kind of thread over `seconds`.
void measure_idle(pid_t pid, double seconds) {
  const auto before = task_stats(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto after = task_stats(pid);
  std::map<std::string, std::pair<double, long>> by_name;  // cpu, switches
  double cpu = 0;
  for (const auto& [tid, s] : after) {
    const auto b = before.find(tid);
    const double c = s.cpu_seconds - (b != before.end() ? b->second.cpu_seconds : 0);
    const long w = s.switches - (b != before.end() ? b->second.switches : 0);
    std::string name = s.name;
    if (name.rfind("llvmpipe", 0) == 0) name = "llvmpipe";
    if (name != "main" && name != "program" && name != "keys" && name != "llvmpipe") name = "other";
    by_name[name].first += c;
    by_name[name].second += w;
    cpu += c;
  }
  std::printf("idle CPU over %.1f s           %.3f %% of one core\n", wall, 100.0 * cpu / wall);
  for (const auto& [name, v] : by_name)
    std::printf("  %-9s thread(s)            %7.3f %% CPU  %8.1f wake-ups/s\n", name.c_str(), 100.0 * v.first / wall,
                static_cast<double>(v.second) / wall);
}

// Sends `count` presses of Right, one a millisecond; CPU from the first
// until the game is idle again.
void measure_flood(const Traced& game, Display* display, Window window, int count) {
  const std::size_t frames_before = game.values("present").size();
  const auto keys_before = game.values("keys");
  const long queued_before = keys_before.empty() ? 0 : keys_before.back();
  const double cpu_before = total_cpu(game.pid);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    xtest::send_key_event(display, window, XK_Right);
    std::this_thread::sleep_until(t0 + (i + 1) * 1ms);
  }
  // Done when every event has been queued and a frame was shown after that,
  // and the process then uses (almost) no CPU for 100 ms.
  auto done_at = t0;
  double last_cpu = cpu_before;
  for (;;) {
    std::this_thread::sleep_for(100ms);
    const double cpu = total_cpu(game.pid);
    const auto keys = game.values("keys");
    const bool all_in = !keys.empty() && keys.back() >= queued_before + 2L * count;
    if (all_in && cpu - last_cpu < 0.002) break;
    last_cpu = cpu;
    done_at = std::chrono::steady_clock::now();
    if (done_at - t0 > 60s) {
      std::printf("flood: not idle after 60 s\n");
      return;
    }
  }
  const double wall = std::chrono::duration<double>(done_at - t0).count();
  const double cpu = last_cpu - cpu_before;
  std::printf("flood of %d keys               %.3f s CPU in %.3f s = %.2f cores, %zu frames\n", count, cpu, wall,
              cpu / wall, game.values("present").size() - frames_before);
}

int measure_play(const std::string& folder, int samples) {
  xtest::Xvfb x;
  if (!x.ok()) return 1;
  Display* display = XOpenDisplay(x.display().c_str());
  std::vector<double> ms;
  for (int i = 0; i < samples; ++i) {
    const std::int64_t t0 = bench::now_ns();
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("DISPLAY", x.display().c_str(), 1);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      setpgid(0, 0);
      execl("/bin/bash", "bash", (folder + "/play").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::int64_t found = 0;
    while (found == 0 && bench::now_ns() - t0 < 120'000'000'000LL) {
      Window root_return, parent;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
        for (unsigned c = 0; c < count && found == 0; ++c) {
          char* name = nullptr;
          XWindowAttributes attributes;
          if (XGetWindowAttributes(display, children[c], &attributes) && attributes.map_state == IsViewable &&
              XFetchName(display, children[c], &name) && name != nullptr) {
            if (std::strcmp(name, "Delvo Haulmere") == 0) found = bench::now_ns();
            XFree(name);
          }
        }
        if (children) XFree(children);
      }
      std::this_thread::sleep_for(2ms);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (found) ms.push_back(static_cast<double>(found - t0) / 1e6);
    std::this_thread::sleep_for(200ms);
  }
  XCloseDisplay(display);
  report("./play to its window", ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--play") return measure_play(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
  const int key_samples = argc > 1 ? std::atoi(argv[1]) : 200;
  const int start_samples = argc > 2 ? std::atoi(argv[2]) : 30;
  const int idle_key_samples = 20;
  xtest::Xvfb x;
  if (!x.ok()) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  {
    Traced game(BENCH_APP, x.display());
    const unsigned long window = xtest::find_window(x, "Delvo Haulmere");
    if (window == 0 || game.wait_for("first_frame", 1, 30s).empty()) {
      std::fprintf(stderr, "the game did not show its window\n");
      return 1;
    }
    std::this_thread::sleep_for(2s);  // the first screen is complete
    measure_idle(game.pid, 10.0);

    Display* display = XOpenDisplay(x.display().c_str());
    const std::size_t presents_before = game.values("present").size();
    long presses = 0;  // sent so far; the game numbers them the same way
    for (int i = 0; i < key_samples; ++i) {
      xtest::send_key_event(display, window, i % 2 == 0 ? XK_Right : XK_Left);
      game.wait_for_key(++presses, 5s);
      std::this_thread::sleep_for(20ms);
    }
    report("key to frame", in_ms(game.keys(1, presses)));
    auto presents = game.values("present");
    presents.erase(presents.begin(), presents.begin() + static_cast<std::ptrdiff_t>(presents_before));
    report("present alone", in_ms(presents));

    // Keys after the game has been idle for half a second.
    const long presses_before_idle = presses;
    for (int i = 0; i < idle_key_samples; ++i) {
      std::this_thread::sleep_for(500ms);
      xtest::send_key_event(display, window, i % 2 == 0 ? XK_Right : XK_Left);
      game.wait_for_key(++presses, 5s);
    }
    report("key to frame after 0.5 s idle", in_ms(game.keys(presses_before_idle + 1, presses)));

    std::this_thread::sleep_for(1s);
    measure_flood(game, display, window, 2000);
    XCloseDisplay(display);
  }

  // Start-up to the first frame, the two programs in turn.
  std::vector<double> game_ms, bare_ms;
  for (int i = 0; i < start_samples; ++i) {
    for (const bool bare : {false, true}) {
      Traced program(bare ? BARE_APP : BENCH_APP, x.display());
      const auto first = program.wait_for("first_frame", 1, 30s);
      if (!first.empty()) (bare ? bare_ms : game_ms).push_back(static_cast<double>(first[0] - program.started) / 1e6);
    }
  }
  report("start-up, game", game_ms);
  report("start-up, bare FreeGLUT", bare_ms);
  if (!game_ms.empty() && !bare_ms.empty())
    std::printf("start-up ratio (medians)     %.3f\n", at_quantile(game_ms, 0.5) / at_quantile(bare_ms, 0.5));
  return 0;
}
