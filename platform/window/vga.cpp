/*
 * Draws one character cell from its 16 font rows: each pixel takes the foreground where its font
 * bit is set, else the background.
 */
#include "platform/window/vga.h"

namespace win {

void draw_glyph(std::uint32_t* picture, int stride, int x, int y, int width, std::uint8_t ch, int foreground,
                int background) {
  const std::uint32_t fg = rgba_pixel(foreground);
  const std::uint32_t bg = rgba_pixel(background);
  const std::uint8_t* rows = glyph_rows(ch);
  // At 16 pixels, px >> 1 maps each pair of pixels to one font bit.
  const int shift = width >= 16 ? 1 : 0;
  for (int row = 0; row < 16; ++row) {
    std::uint32_t* out = picture + static_cast<std::ptrdiff_t>(y + row) * stride + x;
    const unsigned bits = rows[row];
    for (int px = 0; px < width; ++px) out[px] = (bits & (0x80u >> (px >> shift))) ? fg : bg;
  }
}

}  // namespace win
