# Turns the page into a C++ source defining a std::string_view over its bytes.
#   cmake -DINPUT=web/index.html -DOUTPUT=page.cpp -DNAME=INDEX_HTML [-DGENERATED=folder] -P embed.cmake
#
# A line "<!-- inline: NAME -->" of the page is replaced by the file NAME
# beside it, or else in the folder GENERATED (files the build made): a .css
# file inside <style>, a .js file inside <script>, any other file as it is.
# Inside an inlined .js file, a line "// inline: NAME" is replaced by the
# file NAME as it is (web/bundle.js takes the build's tables.js so). The page
# that results is also written to OUTPUT.html for a look at what the studio
# serves.
function(read_part name out)
  if(EXISTS "${folder}/${name}")
    file(READ "${folder}/${name}" body)
  elseif(DEFINED GENERATED AND EXISTS "${GENERATED}/${name}")
    file(READ "${GENERATED}/${name}" body)
  else()
    message(FATAL_ERROR "${INPUT}: no file ${name} to inline")
  endif()
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

file(READ "${INPUT}" page)
get_filename_component(folder "${INPUT}" DIRECTORY)
string(REGEX MATCHALL "<!-- inline: [A-Za-z0-9_.-]+ -->" markers "${page}")
foreach(marker IN LISTS markers)
  string(REGEX REPLACE "<!-- inline: ([A-Za-z0-9_.-]+) -->" "\\1" name "${marker}")
  read_part("${name}" body)
  if(name MATCHES "\\.css$")
    set(body "<style>\n${body}</style>")
  elseif(name MATCHES "\\.js$")
    string(REGEX MATCHALL "// inline: [A-Za-z0-9_.-]+\n" inner "${body}")
    foreach(line IN LISTS inner)
      string(REGEX REPLACE "// inline: ([A-Za-z0-9_.-]+)\n" "\\1" part "${line}")
      read_part("${part}" text)
      string(REPLACE "${line}" "${text}" body "${body}")
    endforeach()
    if(body MATCHES "</script")
      message(FATAL_ERROR "${name} holds </script, which would end the page's script early")
    endif()
    set(body "<script>\n${body}</script>")
  endif()
  string(REPLACE "${marker}" "${body}" page "${page}")
endforeach()
file(WRITE "${OUTPUT}.html" "${page}")
file(READ "${OUTPUT}.html" content HEX)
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
