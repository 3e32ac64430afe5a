file(READ ${IN} _hex HEX)
string(LENGTH "${_hex}" _len)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "char(0x\\1)," _bytes "${_hex}")
math(EXPR _n "${_len} / 2")
file(WRITE ${OUT}
"// Generated from ${IN}; do not edit.\n#pragma once\n#include <string_view>\n"
"namespace quorel::embedded {\ninline constexpr char ${SYMBOL}_data[] = {${_bytes} '\\0'};\n"
"inline constexpr std::string_view ${SYMBOL}{${SYMBOL}_data, ${_n}};\n}  // namespace quorel::embedded\n")
