# Writes the tables the page shares with the program as a script, from the
# C++ sources that own them, so that both always hold the same rows:
#   cmake -DSOURCE=<project folder> -DOUTPUT=tables.js -P tables.cmake
#
#   TREE_PAGE      studio/settings.h   rows of one tree page        120
#   MODULE_KINDS   base/vocabulary.h   module stem -> label          ObjectModule -> модуль объекта
#                  (MODULE_KINDS and CONFIGURATION_MODULE_KINDS)
#   KEYWORDS       base/vocabulary.h   the words the code view colours
#
# web/bundle.js inlines the script into its scope ("// inline: tables.js"),
# where web/src/tables.js hands TABLES on to the modules.

# The quoted strings of the C++ array NAME in TEXT, in order, into OUT; the
# array runs from " NAME[] = {" to the first line "};".
function(strings_of text name out)
  string(FIND "${text}" " ${name}[] = {" begin)
  if(begin EQUAL -1)
    message(FATAL_ERROR "tables.cmake: no array ${name}")
  endif()
  string(SUBSTRING "${text}" ${begin} -1 rest)
  string(FIND "${rest}" "\n};" end)
  string(SUBSTRING "${rest}" 0 ${end} body)
  string(REGEX MATCHALL "\"[^\"\\\\]*\"" quoted "${body}")
  if(NOT quoted)
    message(FATAL_ERROR "tables.cmake: ${name} holds no strings")
  endif()
  set(${out} "${quoted}" PARENT_SCOPE)
endfunction()

# "k1" "v1" "k2" "v2" ... as the members of a JavaScript object.
function(members_of pairs out)
  list(LENGTH pairs n)
  math(EXPR odd "${n} % 2")
  if(NOT odd EQUAL 0)
    message(FATAL_ERROR "tables.cmake: a table of pairs with ${n} strings")
  endif()
  set(text "")
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET pairs ${i} key)
    list(GET pairs ${j} value)
    string(APPEND text "    ${key}: ${value},\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${SOURCE}/studio/settings.h" settings)
if(NOT settings MATCHES "constexpr int64_t TREE_PAGE = ([0-9]+);")
  message(FATAL_ERROR "tables.cmake: no TREE_PAGE in studio/settings.h")
endif()
set(tree_page "${CMAKE_MATCH_1}")

file(READ "${SOURCE}/base/vocabulary.h" vocabulary)
strings_of("${vocabulary}" MODULE_KINDS object_modules)
strings_of("${vocabulary}" CONFIGURATION_MODULE_KINDS configuration_modules)
members_of("${object_modules};${configuration_modules}" module_kinds)
strings_of("${vocabulary}" KEYWORDS keywords)
list(JOIN keywords ", " keywords)

file(WRITE "${OUTPUT}.tmp"
  "// Made by the build from studio/settings.h and base/vocabulary.h (web/tables.cmake);\n"
  "// edit those instead.\n"
  "const TABLES = Object.freeze({\n"
  "  TREE_PAGE: ${tree_page},\n"
  "  MODULE_KINDS: Object.freeze({\n${module_kinds}  }),\n"
  "  KEYWORDS: Object.freeze([${keywords}]),\n"
  "});\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
