// The package set-up (scripts/ensure_packages.sh) while another process
// holds a lock of the package manager. apt and dpkg are pointed at a folder
// of the test's own (APT_CONFIG, DPKG_ADMINDIR): its package lists, its
// dpkg database with nothing installed, a root folder that dpkg installs
// into, and a local repository of stand-ins for the packages that playing
// needs. The test holds the locks an apt-get of its own would hold.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/time_limits.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::hang_limit;

// What `scripts/ensure_packages.sh play` installs when none of it is there.
const std::vector<std::string> play_packages{"g++",           "cmake",        "ninja-build", "pkg-config",
                                             "freeglut3-dev", "libglew-dev",  "libgl-dev",   "libglu1-mesa-dev",
                                             "libx11-dev",    "console-data"};

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A write lock on the whole file, as apt and dpkg take theirs, held by this
// process until it is released.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd_ >= 0 && ::fcntl(fd_, F_SETLK, &lock) != 0) release();
  }
  ~HeldLock() { release(); }
  bool held() const { return fd_ >= 0; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The script running, its standard output and error read together.
class Script {
 public:
  Script(const std::vector<std::string>& settings) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> environment = settings;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bash = "bash", script = PACKAGE_SCRIPT, mode = "play";
    char* argv[] = {bash.data(), script.data(), mode.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (::posix_spawnp(&pid_, "bash", &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Script() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  bool started() const { return pid_ > 0; }

  // Reads on until the output holds `text` or the script has ended and said
  // all it had to say; false after the hang limit.
  bool wait_for(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + hang_limit;
    while (output_.find(text) == std::string::npos) {
      if (!read_some(end)) return false;
    }
    return true;
  }

  // The exit code once the script has ended (nullopt after the hang limit,
  // or when a signal ended it).
  std::optional<int> wait_exit() {
    const auto end = std::chrono::steady_clock::now() + hang_limit;
    while (read_some(end)) {
    }
    while (!status_ && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
      else std::this_thread::sleep_for(10ms);
    }
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

  const std::string& output() const { return output_; }

 private:
  // False at the end of the output or after `end`.
  bool read_some(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::optional<int> status_;
  std::string output_;
};

class PackageSetUp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "dpkg installs the stand-in packages only as root";
    if (command_output("for c in apt-get dpkg-deb dpkg-query sha256sum; do command -v $c; done | wc -l") != "4\n")
      GTEST_SKIP() << "needs apt-get, dpkg-deb, dpkg-query and sha256sum";
    char name[] = "/tmp/haulmere-packages-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    top_ = name;
    for (const char* dir : {"lists/partial", "cache/archives/partial", "state", "log", "empty", "repository",
                            "stand-in"})
      fs::create_directories(top_ / dir);
    empty_root();

    // One stand-in a package, each with one file that says it is there.
    std::string index;
    for (const std::string& package : play_packages) {
      const fs::path source = top_ / "stand-in" / package;
      fs::create_directories(source / "DEBIAN");
      fs::create_directories(source / "usr/share/haulmere-stand-ins");
      write_file(source / "DEBIAN/control", "Package: " + package +
                                                "\nVersion: 1\nArchitecture: all\n"
                                                "Maintainer: Tests <tests@example.invalid>\n"
                                                "Description: stands in for the real package\n");
      write_file(source / "usr/share/haulmere-stand-ins" / package, package + "\n");
      const fs::path deb = top_ / "repository" / (package + ".deb");
      ASSERT_EQ(std::system(("dpkg-deb --root-owner-group -b '" + source.string() + "' '" + deb.string() +
                             "' >/dev/null").c_str()),
                0);
      index += command_output("dpkg-deb -f '" + deb.string() + "'");
      index += "Filename: ./" + package + ".deb\nSize: " + std::to_string(fs::file_size(deb)) + "\nSHA256: " +
               command_output("sha256sum '" + deb.string() + "' | cut -d' ' -f1") + "\n";
    }
    write_file(top_ / "repository/Packages", index);
    write_file(top_ / "sources.list", "deb [trusted=yes] file:" + (top_ / "repository").string() + " ./\n");

    // Nothing of the machine's own apt set-up is read or written.
    const std::string t = top_.string();
    write_file(top_ / "apt.conf",
               "Dir::Etc::main \"" + t + "/empty/none\";\n"
               "Dir::Etc::parts \"" + t + "/empty\";\n"
               "Dir::Etc::sourcelist \"" + t + "/sources.list\";\n"
               "Dir::Etc::sourceparts \"" + t + "/empty\";\n"
               "Dir::Etc::preferences \"" + t + "/empty/none\";\n"
               "Dir::Etc::preferencesparts \"" + t + "/empty\";\n"
               "Dir::Etc::trustedparts \"" + t + "/empty\";\n"
               "Dir::State \"" + t + "/state\";\n"
               "Dir::State::lists \"" + t + "/lists\";\n"
               "Dir::State::status \"" + t + "/root/var/lib/dpkg/status\";\n"
               "Dir::Cache \"" + t + "/cache\";\n"
               "Dir::Log \"" + t + "/log\";\n"
               "APT::Sandbox::User \"root\";\n"
               "DPkg::Options { \"--root=" + t + "/root\"; \"--admindir=" + t + "/root/var/lib/dpkg\"; "
               "\"--log=" + t + "/log/dpkg.log\"; };\n");
  }

  void TearDown() override {
    if (!top_.empty()) fs::remove_all(top_);
  }

  // A root folder with nothing installed.
  void empty_root() const {
    fs::remove_all(top_ / "root");
    fs::create_directories(admin_dir() / "info");
    fs::create_directories(admin_dir() / "updates");
    write_file(admin_dir() / "status", "");
  }

  fs::path admin_dir() const { return top_ / "root/var/lib/dpkg"; }
  fs::path lists_lock() const { return top_ / "lists/lock"; }
  fs::path dpkg_lock() const { return admin_dir() / "lock-frontend"; }

  std::vector<std::string> settings(const std::string& lock_wait = "") const {
    std::vector<std::string> s{"APT_CONFIG=" + (top_ / "apt.conf").string(),
                               "DPKG_ADMINDIR=" + admin_dir().string()};
    if (!lock_wait.empty()) s.push_back("PACKAGE_LOCK_WAIT=" + lock_wait);
    return s;
  }

  // The packages of the play list that the test's dpkg has installed.
  std::vector<std::string> installed() const {
    std::vector<std::string> names;
    for (const std::string& package : play_packages) {
      const std::string state = command_output("DPKG_ADMINDIR='" + admin_dir().string() +
                                               "' dpkg-query -W -f='${db:Status-Abbrev}' '" + package +
                                               "' 2>/dev/null");
      if (state.rfind("ii", 0) == 0 && fs::exists(top_ / "root/usr/share/haulmere-stand-ins" / package))
        names.push_back(package);
    }
    return names;
  }

  fs::path top_;
};

const std::string waiting = "Waiting up to ";

// The lock of the package lists (apt-get update) and dpkg's (apt-get
// install), each held when the set-up starts: it says once what it waits
// for and who holds it, and once the lock is free it installs everything.
TEST_F(PackageSetUp, WaitsForALockHeldByAnotherProcessAndGoesOnWhenItIsFree) {
  for (const bool lists : {true, false}) {
    const fs::path lock_file = lists ? lists_lock() : dpkg_lock();
    SCOPED_TRACE(lock_file.string());
    empty_root();
    HeldLock lock(lock_file);
    ASSERT_TRUE(lock.held());
    Script script(settings());
    ASSERT_TRUE(script.started());
    ASSERT_TRUE(script.wait_for(waiting)) << script.output();
    EXPECT_NE(script.output().find("for the package manager: " + lock_file.string() + " is held by process " +
                                   std::to_string(::getpid())),
              std::string::npos)
        << script.output();
    EXPECT_TRUE(installed().empty());
    lock.release();
    EXPECT_EQ(script.wait_exit(), 0) << script.output();
    EXPECT_EQ(installed(), play_packages) << script.output();
    const std::string& out = script.output();
    EXPECT_EQ(out.find(waiting), out.rfind(waiting)) << "said more than once:\n" << out;
  }
}

// A lock that does not come free within the wait: exit code 1 and one line
// that says what was waited for, how long and what to do; nothing
// installed.
TEST_F(PackageSetUp, GivesUpWithAReasonWhenTheLockStaysHeld) {
  HeldLock lock(dpkg_lock());
  ASSERT_TRUE(lock.held());
  Script script(settings("2"));
  ASSERT_TRUE(script.started());
  EXPECT_EQ(script.wait_exit(), 1) << script.output();
  EXPECT_NE(script.output().find("scripts/ensure_packages.sh: gave up waiting for the package manager after 2 s: " +
                                 dpkg_lock().string() + " is held by process " + std::to_string(::getpid()) +
                                 " ("),
            std::string::npos)
      << script.output();
  EXPECT_NE(script.output().find("Run this again once it is done"), std::string::npos) << script.output();
  EXPECT_TRUE(installed().empty());
}

// Any other failure of apt-get is its own, at once: no wait.
TEST_F(PackageSetUp, OtherFailuresAreApts) {
  write_file(top_ / "repository/Packages", "");  // nothing to install from
  Script script(settings());
  ASSERT_TRUE(script.started());
  EXPECT_EQ(script.wait_exit(), 100) << script.output();
  EXPECT_NE(script.output().find("E: Unable to locate package"), std::string::npos) << script.output();
  EXPECT_EQ(script.output().find(waiting), std::string::npos) << script.output();
}

}  // namespace
