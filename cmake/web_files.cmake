# Writes the web client's files into a C++ source, as the table web_files() returns
# (game/wire/web_files.h): every file under WEB_DIR, with its path and content type.
# Run at build time: cmake -DWEB_DIR=... -DOUTPUT=... -P web_files.cmake
# Names beginning with a dot (an editor's leftovers) are left out. Any other name must be
# made of letters, digits, '.', '-' and '_', and end in a known type, or the build stops:
# no file is ever served with a guessed type, and no path holds what a request could
# smuggle past an exact match.
cmake_minimum_required(VERSION 3.25)

# Each type in a variable of its own: a CMake list would split the texts at their ';'.
set(TYPE_html "text/html; charset=utf-8")
set(TYPE_css "text/css; charset=utf-8")
set(TYPE_js "text/javascript; charset=utf-8")
set(TYPE_mjs "text/javascript; charset=utf-8")
set(TYPE_json "application/json")
set(TYPE_webmanifest "application/manifest+json")
set(TYPE_txt "text/plain; charset=utf-8")
set(TYPE_svg "image/svg+xml")
set(TYPE_png "image/png")
set(TYPE_ico "image/x-icon")
set(TYPE_webp "image/webp")
set(TYPE_woff2 "font/woff2")

file(GLOB_RECURSE files RELATIVE "${WEB_DIR}" "${WEB_DIR}/*")
list(SORT files)
string(REPEAT "." 128 line_of_hex)
set(arrays "")
set(entries "")
set(count 0)
foreach(file IN LISTS files)
  if(file MATCHES "(^|/)\\.")
    continue()
  endif()
  if(NOT file MATCHES "^([A-Za-z0-9_-][A-Za-z0-9._-]*/)*[A-Za-z0-9_-][A-Za-z0-9._-]*$")
    message(FATAL_ERROR "web/${file}: a name of letters, digits, '.', '-' and '_' only")
  endif()
  string(REGEX MATCH "[^.]+$" extension "${file}")
  string(TOLOWER "${extension}" extension)
  set(type "${TYPE_${extension}}")
  if(type STREQUAL "" OR NOT file MATCHES "\\.")
    message(FATAL_ERROR "web/${file}: no content type known for this kind of file")
  endif()

  file(READ "${WEB_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" size)
  math(EXPR size "${size} / 2")
  # 32 bytes to a line, each as \xHH: an escape never runs into the next byte.
  string(REGEX REPLACE "(${line_of_hex})" "\\1\"\n    \"" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" hex "${hex}")
  string(APPEND entries "    {\"/${file}\", \"${type}\", std::string_view(\n    \"${hex}\", ${size})},\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${WEB_DIR} holds no file to serve")
endif()

set(text "// Written by cmake/web_files.cmake from the web/ folder; do not edit.
#include \"wire/web_files.h\"

namespace {

constexpr WebFile FILES[] = {
${entries}};

}  // namespace

std::span<const WebFile> web_files() { return FILES; }
")
# Written only when it changed, so that a rebuild for another reason compiles nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
