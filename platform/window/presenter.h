// The presenter: turns the text page into a 640x400 picture, keeps it in one
// OpenGL texture and draws it as one quad. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/text_page.h"

namespace win {

enum class DisplayMode {
  window,              // 640x400, pixels exact
  stretched,           // full screen, stretched
  stretched_smooth,    // the same, linear filtering
  square,              // full screen, largest aspect-keeping scale, centred
  square_smooth,       // the same, linear filtering
};
inline constexpr int display_mode_count = 5;

class Presenter {
 public:
  static constexpr int width = 640;
  static constexpr int height = 400;

  explicit Presenter(const rt::TextPage& page);

  // Once the OpenGL context exists.
  void init_gl();
  // True when the page changed since the last update, or blinking text
  // changes its phase.
  bool needs_update(bool blink_on) const;
  // Redraws the cells that differ from the last converted page (all of them
  // when `everything`) and uploads the changed part of the texture.
  void update(bool everything, bool blink_on);
  // Clears the window, draws the frame as one quad and swaps the buffers.
  void present(int window_width, int window_height, DisplayMode mode);

  // Whether the current frame shows blinking text.
  bool has_blinking() const { return has_blinking_; }
  // The page version that the current frame shows.
  std::uint64_t frame_version() const { return frame_version_; }
  const std::vector<std::uint32_t>& picture() const { return picture_; }

 private:
  const rt::TextPage& page_;
  std::vector<std::uint32_t> picture_;
  rt::PageSnapshot last_{};
  bool have_last_ = false;
  bool last_blink_on_ = true;
  bool has_blinking_ = false;
  std::uint64_t frame_version_ = 0;
  unsigned texture_ = 0;
};

}  // namespace win
