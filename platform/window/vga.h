// The VGA text look: the 8x16 font of code page 437 and the 16-colour
// palette, and drawing one character cell into an RGBA picture.
#pragma once

#include <array>
#include <cstdint>

namespace win {

// 256 glyphs of 16 rows each; the leftmost pixel of a row is its highest bit.
extern const std::uint8_t vga_font_bits[256 * 16];

inline const std::uint8_t* glyph_rows(std::uint8_t ch) { return &vga_font_bits[ch * 16]; }

struct Rgb {
  std::uint8_t r, g, b;
};

inline constexpr std::array<Rgb, 16> vga_palette{{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

// A palette colour as an RGBA pixel whose bytes in memory are R, G, B, A.
inline std::uint32_t rgba_pixel(int colour) {
  const Rgb c = vga_palette[static_cast<std::size_t>(colour & 15)];
  return static_cast<std::uint32_t>(c.r) | static_cast<std::uint32_t>(c.g) << 8 |
         static_cast<std::uint32_t>(c.b) << 16 | 0xFF000000u;
}

// Draws glyph `ch` at (x, y) of a picture `stride` pixels wide, 16 pixels
// high and `width` pixels wide: 16 doubles every glyph pixel across, 8 does not.
void draw_glyph(std::uint32_t* picture, int stride, int x, int y, int width, std::uint8_t ch, int foreground,
                int background);

}  // namespace win
