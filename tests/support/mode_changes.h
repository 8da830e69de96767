// Calls a function of the test before each change of a file's owner or mode
// by descriptor (fchown, fchmod) that this process makes while a watch is
// on; otherwise they do what they always do.
#pragma once

#include <functional>

namespace test {

class ModeChangeWatch {
 public:
  // `before` gets the descriptor whose owner or mode is about to change.
  explicit ModeChangeWatch(std::function<void(int fd)> before);
  ~ModeChangeWatch();
  ModeChangeWatch(const ModeChangeWatch&) = delete;
  ModeChangeWatch& operator=(const ModeChangeWatch&) = delete;
};

}  // namespace test
