// Benchmark of the window (not a test). Under a private Xvfb, in one run:
//  - idle: CPU and wake-ups per second of each thread over 10 s on the first
//    screen (from /proc/<pid>/task/*: schedstat and the context switches);
//  - key to frame: from a key press entering the runtime to the swap of the
//    first frame that shows its effect (arrow keys on the stage-select
//    screen, 20 ms apart, then 20 more each after half a second of quiet),
//    beside the time of the present alone;
//  - a flood of 2,000 key presses (and their releases), one a millisecond: CPU
//    used until the game is idle again, in cores, and the frames shown;
//  - bursts of 250 arrow keys 1 to 30 ms apart (as the window test sends
//    them): from the burst's last key sent to the window showing the stage
//    the burst leads to (read back from the window's pixels);
//  - the wake message that the event loop reads as it goes to sleep (the
//    key-echo program makes that race on purpose): from the key sent to the
//    frame it asks for, which includes the 300 ms the program waits before
//    it arms the race, and from the key to the end of the program;
//  - the X server killed, on the stage-select screen after a clear and
//    while the error dialog of a failed save waits: to the end of the game
//    (looked for every 5 ms);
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
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/monotonic_clock.h"
#include "tests/window/stage_select_view.h"
#include "tests/window/x_session.h"

using namespace std::chrono_literals;

namespace {

// A traced program: the game or the bare window. Its trace is a file in
// memory that only this process holds, which the program opens through
// /proc: however the benchmark ends, no trace file is left behind.
struct Traced {
  // `quiet`: the program's standard error goes to a file in memory too
  // (error_output()) instead of the benchmark's.
  Traced(const char* executable, const std::string& display, bool quiet = false)
      : trace_fd(memfd_create("haulmere-bench-trace", MFD_CLOEXEC)),
        trace_path("/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(trace_fd)),
        error_fd(quiet ? memfd_create("haulmere-bench-stderr", MFD_CLOEXEC) : -1) {
    started = bench::now_ns();
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
      xtest::end_with_parent(parent);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("BENCH_TRACE", trace_path.c_str(), 1);
      if (error_fd >= 0) dup2(error_fd, 2);
      execl(executable, executable, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Traced() {
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(trace_fd);
    if (error_fd >= 0) close(error_fd);
  }
  // The time (CLOCK_MONOTONIC ns) at which the program ended, found by
  // looking every 1 ms; 0 if it is still running after `limit`.
  std::int64_t wait_exit(std::chrono::seconds limit) {
    const std::int64_t end = bench::now_ns() + std::chrono::nanoseconds(limit).count();
    while (!ended && bench::now_ns() < end) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        ended = bench::now_ns();
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    return ended;
  }
  std::string error_output() const {
    if (error_fd < 0) return {};
    std::ifstream in("/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(error_fd));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
  int error_fd;
  pid_t pid = -1;
  std::int64_t started = 0;
  std::int64_t ended = 0;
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

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Captures the window at once until `ready` holds for its cells (40 x 25,
// 16 x 16 pixels each), or for at most `limit`; whether it came.
template <class Ready>
bool wait_for_cells_now(Display* display, Window window, Ready ready, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const auto picture = xtest::capture_now(display, window);
    if (picture && picture->width == 640 && picture->height == 400 && ready(xtest::decode(*picture))) return true;
  }
  return false;
}

// Bursts of 250 arrow keys, mostly 1 to 3 ms apart and now and then up to
// 30 ms, on a game just started: from the last key of each burst sent to a
// picture of the window that shows the stage the burst leads to.
void measure_bursts(const xtest::Xvfb& x, int bursts) {
  Traced game(BENCH_APP, x.display());
  const unsigned long window = xtest::find_window(x, "Delvo Haulmere");
  if (window == 0 || game.wait_for("first_frame", 1, 30s).empty()) {
    std::printf("bursts: the game did not show its window\n");
    return;
  }
  Display* display = XOpenDisplay(x.display().c_str());
  std::this_thread::sleep_for(2s);  // the first screen is complete
  std::mt19937 random(16);
  int stage = 1;
  std::vector<double> ms;
  for (int burst = 0; burst < bursts; ++burst) {
    stage = xtest::send_arrow_burst(display, window, random, stage);
    XSync(display, False);
    const auto sent = std::chrono::steady_clock::now();
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() - sent < 30s) {
      const auto picture = xtest::capture_now(display, window);
      shown = picture && xtest::shows_selected(*picture, stage);
    }
    if (!shown) {
      std::printf("bursts: stage %d not shown 30 s after burst %d\n", stage, burst + 1);
      break;
    }
    ms.push_back(ms_since(sent));
    std::this_thread::sleep_for(200ms);
  }
  XCloseDisplay(display);
  report("burst's last key to its state", ms);
}

// The key-echo program's words on its page.
std::vector<std::string> echoed(const xtest::Cells& cells) {
  std::string all;
  for (int r = 1; r <= cells.rows(); ++r) all += cells.text(r) + " ";
  std::istringstream in(all);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t i = 0; (i = text.find(what, i)) != std::string::npos; i += what.size()) ++n;
  return n;
}

// The race of a wake message with the event loop's sleep, made by the
// key-echo program on "z" (it prints R once the frame came) and on "e" (it
// ends with 4). Each sample counts only when the program says it made the
// race.
void measure_wake_at_sleep(const xtest::Xvfb& x, int samples) {
  std::vector<double> frame_ms, end_ms;
  int missed = 0;
  {
    Traced echo(KEY_ECHO_APP, x.display(), true);
    const unsigned long window = xtest::find_window(x, "Key Echo");
    Display* display = XOpenDisplay(x.display().c_str());
    if (window == 0 || !wait_for_cells_now(display, window, [](const xtest::Cells& c) {
          return echoed(c) == std::vector<std::string>{"ready"};
        })) {
      std::printf("wake at sleep: the key-echo program did not show its window\n");
      XCloseDisplay(display);
      return;
    }
    for (int i = 1; i <= samples; ++i) {
      xtest::send_key_event(display, window, XK_z);
      XSync(display, False);
      const auto sent = std::chrono::steady_clock::now();
      const bool shown = wait_for_cells_now(display, window, [&](const xtest::Cells& c) {
        const auto words = echoed(c);
        return static_cast<int>(std::count(words.begin(), words.end(), "R")) == i;
      });
      const double took = ms_since(sent);
      if (!shown) {
        std::printf("wake at sleep: the frame did not come in 30 s\n");
        break;
      }
      if (count_of(echo.error_output(), "wake message held back") == i) {
        frame_ms.push_back(took);
      } else {
        ++missed;
      }
      std::this_thread::sleep_for(100ms);
    }
    XCloseDisplay(display);
  }
  for (int i = 0; i < samples; ++i) {
    Traced echo(KEY_ECHO_APP, x.display(), true);
    const unsigned long window = xtest::find_window(x, "Key Echo");
    Display* display = XOpenDisplay(x.display().c_str());
    if (window != 0 && wait_for_cells_now(display, window, [](const xtest::Cells& c) {
          return echoed(c) == std::vector<std::string>{"ready"};
        })) {
      xtest::send_key_event(display, window, XK_e);
      XSync(display, False);
      const std::int64_t sent = bench::now_ns();
      const std::int64_t ended = echo.wait_exit(30s);
      if (ended != 0 && count_of(echo.error_output(), "wake message held back") == 1) {
        end_ms.push_back(static_cast<double>(ended - sent) / 1e6);
      } else {
        ++missed;
      }
    }
    XCloseDisplay(display);
  }
  report("wake at sleep: key to frame", frame_ms);
  report("wake at sleep: key to the end", end_ms);
  if (missed > 0) std::printf("  (%d samples left out: the race was not made)\n", missed);
}

bool great_shown(const xtest::Cells& c) {
  for (int r = 1; r <= 25; ++r)
    if (c.text(r).find("Great!") != std::string::npos) return true;
  return false;
}

// The X server killed while the game waits on the stage-select screen after
// a clear of stage 1 (the record is then saved), or while the error dialog
// of a failed save waits: from the kill to the end of the game, which runs
// in a folder of its own.
void measure_lost_display(int samples) {
  for (const bool save_fails : {false, true}) {
    std::vector<double> ms;
    for (int i = 0; i < samples; ++i) {
      xtest::Xvfb x;
      if (!x.ok()) break;
      xtest::Program game(HAULMERE_BINARY, x.display(), {}, [&](const std::string& folder) {
        if (save_fails) std::filesystem::create_directory(folder + "/HaulmereRecords.dat");
      });
      const unsigned long window = xtest::find_window(x, "Delvo Haulmere");
      const std::string help_line = " Arrow: Move / Ent.: Select / ESC: Quit ";
      auto select_screen = [&](const xtest::Cells& c) { return c.text(25) == help_line; };
      const bool ready = window != 0 && xtest::wait_for_cells(x, window, select_screen).text(25) == help_line &&
                         xtest::send_keys(x, window, {"Return"}) &&
                         !select_screen(xtest::wait_for_cells(x, window, [&](const xtest::Cells& c) {
                           return !select_screen(c);
                         })) &&
                         xtest::send_keys(x, window, {"Right", "Right", "Right"}) &&
                         great_shown(xtest::wait_for_cells(x, window, great_shown)) &&
                         xtest::send_keys(x, window, {"Escape"}) &&
                         select_screen(xtest::wait_for_cells(x, window, select_screen)) &&
                         (!save_fails || (xtest::send_keys(x, window, {"Escape"}) &&
                                          xtest::find_window(x, "Unhandled Error #[0-9]+ - haulmere") != 0));
      if (!ready) {
        std::printf("lost display: the game did not come to the place to measure\n");
        break;
      }
      x.kill_server();
      const auto killed = std::chrono::steady_clock::now();
      if (game.wait_exit(30s) != 0) {
        std::printf("lost display: the game did not end with 0 within 30 s\n");
        break;
      }
      ms.push_back(ms_since(killed));
    }
    report(save_fails ? "lost display, dialog: end" : "lost display, select: end", ms);
  }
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
  measure_bursts(x, 16);
  measure_wake_at_sleep(x, 10);
  measure_lost_display(5);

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
