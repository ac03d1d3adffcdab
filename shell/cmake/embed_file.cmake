# Writes a C++ source that holds the bytes of INPUT as `omvara::compiled::NAME`, a span.
# Usage: cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=identifier -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}.\n#include \"base/compiled_files.hpp\"\n\nnamespace omvara::compiled {\n"
  "namespace {\nconst unsigned char bytes[] = {\n${bytes}};\n}  // namespace\n"
  "extern const std::span<const unsigned char> ${NAME}{bytes, ${size}};\n}  // namespace omvara::compiled\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
