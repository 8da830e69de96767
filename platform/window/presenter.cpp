/*
 * Keeps a 640x400 RGBA copy of the text page and draws it: update() snapshots the page, redraws
 * only the cells that changed or blink into a new phase, and uploads the bounding rectangle of
 * those cells to one texture; present() draws that texture as one quad sized by the display mode.
 * init_gl() must run before either, and it forces a full redraw on the next update.
 */
#include "platform/window/presenter.h"

#include <GL/gl.h>
#include <GL/freeglut.h>

#include <algorithm>

#include "platform/window/vga.h"

namespace win {

namespace {
// The texture is a power of two in size, as OpenGL 1.1 needs.
constexpr int texture_width = 1024;
// 1024x512 are the smallest powers of two that hold 640x400.
constexpr int texture_height = 512;
}  // namespace

Presenter::Presenter(const rt::TextPage& page)
    : page_(page), picture_(static_cast<std::size_t>(width) * height, rgba_pixel(0)) {}

void Presenter::init_gl() {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  texture_ = texture;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture_width, texture_height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Only the frame's area is ever drawn; the texels just right of and below
  // it are black, so that smoothing at its edges blends with black.
  const std::vector<std::uint32_t> black(width + 1, rgba_pixel(0));
  // A row of 641 texels below the frame, corner included, then a column of 400 texels to its
  // right.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, height, width + 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, black.data());
  glTexSubImage2D(GL_TEXTURE_2D, 0, width, 0, 1, height, GL_RGBA, GL_UNSIGNED_BYTE, black.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glEnable(GL_TEXTURE_2D);
  // A new texture holds nothing yet, so the next update redraws every cell.
  have_last_ = false;
}

bool Presenter::needs_update(bool blink_on) const {
  return !have_last_ || page_.version() != frame_version_ || (has_blinking_ && blink_on != last_blink_on_);
}

void Presenter::update(bool everything, bool blink_on) {
  // The version is read before the copy, so the copy holds at least every
  // change it counts.
  const std::uint64_t version = page_.version();
  const rt::PageSnapshot page = page_.snapshot();
  if (!have_last_ || page.columns != last_.columns) everything = true;

  const int columns = page.columns;
  // 80 columns give 8-pixel cells and 40 columns 16-pixel ones, which draw_glyph widens.
  const int cell_width = width / columns;
  // Bounds start inverted, so the first changed cell sets all four.
  int first_row = rt::page_rows, last_row = -1, first_col = columns, last_col = -1;
  bool blinking = false;
  for (int r = 1; r <= rt::page_rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      const rt::Cell& cell = page.at(r, c);
      blinking = blinking || cell.blinks();
      // A blinking cell also redraws whenever the phase flips, though its content is the same.
      const bool differs = everything || !(cell == last_.at(r, c)) || (cell.blinks() && blink_on != last_blink_on_);
      if (!differs) continue;
      // Blinking text in its off phase shows the background alone.
      const int fg = cell.blinks() && !blink_on ? cell.background() : cell.foreground();
      draw_glyph(picture_.data(), width, (c - 1) * cell_width, (r - 1) * 16, cell_width, cell.ch, fg, cell.background());
      first_row = std::min(first_row, r - 1);
      last_row = std::max(last_row, r - 1);
      first_col = std::min(first_col, c - 1);
      last_col = std::max(last_col, c - 1);
    }
  }
  last_ = page;
  have_last_ = true;
  last_blink_on_ = blink_on;
  has_blinking_ = blinking;
  frame_version_ = version;
  // No cell changed: the texture is already current.
  if (last_row < 0) return;

  const int x = first_col * cell_width, y = first_row * 16;
  // If only row 3, column 5 changed at 80 columns: x = 32, y = 32, w = 8, h = 16.
  const int w = (last_col - first_col + 1) * cell_width, h = (last_row - first_row + 1) * 16;
  glBindTexture(GL_TEXTURE_2D, texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Rows of the rectangle are read 640 pixels apart from picture_; the reset keeps later uploads
  // reading tightly packed rows.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE,
                  picture_.data() + static_cast<std::ptrdiff_t>(y) * width + x);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void Presenter::present(int window_width, int window_height, DisplayMode mode) {
  // At least 1, so the projection below never has zero extent.
  window_width = std::max(window_width, 1);
  window_height = std::max(window_height, 1);
  glViewport(0, 0, window_width, window_height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, window_width, window_height, 0, -1, 1);  // y grows downwards
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_MULTISAMPLE);

  double x0 = 0, y0 = 0, x1 = width, y1 = height;
  if (mode == DisplayMode::stretched || mode == DisplayMode::stretched_smooth) {
    x1 = window_width;
    y1 = window_height;
  } else if (mode == DisplayMode::square || mode == DisplayMode::square_smooth) {
    // A 1920x1080 window: scale min(3, 2.7) = 2.7, a 1728x1080 quad with x0 = 96 and y0 = 0.
    const double scale = std::min(static_cast<double>(window_width) / width, static_cast<double>(window_height) / height);
    x0 = (window_width - width * scale) / 2;
    y0 = (window_height - height * scale) / 2;
    x1 = x0 + width * scale;
    y1 = y0 + height * scale;
  }
  // The quad covers the whole window unless it keeps its proportions.
  if (x0 > 0 || y0 > 0) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  const bool smooth = mode == DisplayMode::stretched_smooth || mode == DisplayMode::square_smooth;
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, smooth ? GL_LINEAR : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, smooth ? GL_LINEAR : GL_NEAREST);

  // The frame's share of the texture: 640/1024 = 0.625 across and 400/512 = 0.78125 down.
  const double s = static_cast<double>(width) / texture_width;
  const double t = static_cast<double>(height) / texture_height;
  glBegin(GL_QUADS);
  glTexCoord2d(0, 0);
  glVertex2d(x0, y0);
  glTexCoord2d(s, 0);
  glVertex2d(x1, y0);
  glTexCoord2d(s, t);
  glVertex2d(x1, y1);
  glTexCoord2d(0, t);
  glVertex2d(x0, y1);
  glEnd();
  glutSwapBuffers();
}

}  // namespace win
