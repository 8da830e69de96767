// The runtime's message boxes as real X windows: the caption in the title
// bar, the text and the buttons drawn with the VGA font. Each box has its
// own connection and its own event loop on the calling thread, which waits
// for the answer; it makes no FreeGLUT or OpenGL call, so any thread may
// show one.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace win {

class XMessageBoxes : public rt::MessageBoxes {
 public:
  // The display the game window is on (until set: $DISPLAY) and the game
  // window, which the boxes then belong to.
  void set_owner(const std::string& display_name, unsigned long window);

  // Yes: Y, Enter or a click on "Yes"; No: N, Esc, a click on "No" or the
  // close button.
  bool ask_yes_no(const std::string& caption, const std::string& text) override;
  // Closed by Enter, Esc, Space, a click on "OK" or the close button.
  void alert(const std::string& caption, const std::string& text) override;

 private:
  // The index of the button chosen; without a display the box goes to
  // standard error and the answer is the last button.
  int show(const std::string& caption, const std::string& text, const std::vector<std::string>& buttons);

  std::mutex mutex_;
  std::string display_name_;
  unsigned long owner_ = 0;
};

}  // namespace win
