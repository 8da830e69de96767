// Makes fsync fail in this process while a fault is on, as a device that
// reports an I/O error would; otherwise fsync does what it always does.
#pragma once

#include <cerrno>

namespace test {

class FlushFailure {
 public:
  explicit FlushFailure(int error = EIO);
  ~FlushFailure();
  FlushFailure(const FlushFailure&) = delete;
  FlushFailure& operator=(const FlushFailure&) = delete;

  long refused() const;  // flushes refused so far
};

}  // namespace test
