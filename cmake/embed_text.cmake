# Turns a text file into a C++ source that defines one string_view.
# Usage: cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P embed_text.cmake
file(READ "${INPUT}" content HEX)
# A trailing line end of the file is not part of the text.
string(REGEX REPLACE "(0d)?0a$" "" content "${content}")
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "(0x[0-9a-f][0-9a-f],){16}" "\\0\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\nstatic const char ${SYMBOL}_bytes[] = {\n${bytes}0x00};\n\nextern const std::string_view ${SYMBOL}(${SYMBOL}_bytes, ${byte_count});\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
