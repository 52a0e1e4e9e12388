# Turns a file into a C++ source defining a std::string_view over its bytes.
#   cmake -DINPUT=web/index.html -DOUTPUT=page.cpp -DNAME=INDEX_HTML -P embed.cmake
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE "${OUTPUT}.tmp"
  "// Made by the build from ${INPUT}; edit that file instead.\n"
  "#include \"web/page.h\"\n"
  "namespace korvalis::web {\n"
  "namespace { const char BYTES[] = {${bytes} 0}; }\n"
  "const std::string_view ${NAME}(BYTES, ${size});\n"
  "}  // namespace korvalis::web\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
