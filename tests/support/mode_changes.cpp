/*
 * Replaces fchown and fchmod with versions that first call the hook of the live ModeChangeWatch,
 * then issue the system call directly. The hook sits in a mutex-guarded std::function that the
 * watch sets and clears.
 */
#include "tests/support/mode_changes.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace {

std::mutex watching;
std::function<void(int)> watch;

void before_change(int fd) {
  std::function<void(int)> call;
  {
    std::lock_guard<std::mutex> lock(watching);
    // The hook is copied under the lock and called outside it, so a hook that itself calls fchmod
    // takes the lock again without deadlocking.
    call = watch;
  }
  if (call) call(fd);
}

}  // namespace

namespace test {

ModeChangeWatch::ModeChangeWatch(std::function<void(int fd)> before) {
  std::lock_guard<std::mutex> lock(watching);
  watch = std::move(before);
}

ModeChangeWatch::~ModeChangeWatch() {
  std::lock_guard<std::mutex> lock(watching);
  watch = nullptr;
}

}  // namespace test

// Take the place of the C library's fchown and fchmod in the test programs.
extern "C" int fchown(int fd, uid_t owner, gid_t group) {
  before_change(fd);
  return static_cast<int>(::syscall(SYS_fchown, fd, owner, group));
}

extern "C" int fchmod(int fd, mode_t mode) {
  before_change(fd);
  return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}
