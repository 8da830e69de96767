#include "tests/support/flush_faults.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> failing_with{0};
std::atomic<long> refusals{0};

}  // namespace

namespace test {

FlushFailure::FlushFailure(int error) {
  refusals = 0;
  failing_with = error;
}
FlushFailure::~FlushFailure() { failing_with = 0; }
long FlushFailure::refused() const { return refusals.load(); }

}  // namespace test

// Takes the place of the C library's fsync in the test programs.
extern "C" int fsync(int fd) {
  if (const int error = failing_with.load(); error != 0) {
    ++refusals;
    errno = error;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
