# Turns a PSF1 console font (gzip-compressed, 256 glyphs of 8x16) into a C++
# source defining the glyph bitmaps: 16 bytes a glyph, top row first, the
# leftmost pixel in the highest bit.
# Usage: cmake -DINPUT=font.psf.gz -DOUTPUT=font.cpp -P make_font.cmake
find_program(GZIP gzip REQUIRED)
get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
set(raw "${out_dir}/vga_font.psf")
execute_process(COMMAND "${GZIP}" -dc "${INPUT}" OUTPUT_FILE "${raw}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Cannot unpack ${INPUT}")
endif()
file(READ "${raw}" header LIMIT 4 HEX)
# PSF1: magic 36 04, mode, bytes per glyph.
if(NOT header MATCHES "^3604..10$")
  message(FATAL_ERROR "${INPUT} is not a PSF1 font with 16-byte glyphs (header ${header})")
endif()
file(READ "${raw}" content OFFSET 4 LIMIT 4096 HEX)
string(LENGTH "${content}" hex_length)
if(NOT hex_length EQUAL 8192)
  message(FATAL_ERROR "${INPUT} holds fewer than 256 glyphs")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "(0x[0-9a-f][0-9a-f],){16}" "\\0\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n#include <cstdint>\n\nnamespace win {\nextern const std::uint8_t vga_font_bits[256 * 16] = {\n${bytes}};\n}  // namespace win\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${raw}")
