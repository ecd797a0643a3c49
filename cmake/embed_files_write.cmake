# Script mode half of zelmor_embed_files (embed_files.cmake): reads the files and writes the
# table source. Every byte becomes a "\xNN" escape, so any content is a valid string literal
# and the compiler reads it quickly even for large files.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/embed_files_output.cmake)
string(REPLACE "|" ";" files "${FILES}")
string(REPLACE "|" ";" given_names "${NAMES}")

# Content types as the page routes answer them.
function(content_type_of name out_var)
  string(REGEX MATCH "\\.[^./]*$" ext "${name}")
  string(TOLOWER "${ext}" ext)
  if(ext STREQUAL ".html")
    set(type "text/html")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript")
  elseif(ext STREQUAL ".json")
    set(type "application/json")
  elseif(ext STREQUAL ".webmanifest")
    set(type "application/manifest+json")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL ".png")
    set(type "image/png")
  elseif(ext STREQUAL ".css")
    set(type "text/css")
  else()
    set(type "application/octet-stream")
  endif()
  set(${out_var} "${type}" PARENT_SCOPE)
endfunction()

# name -> path, then sorted by name (list(SORT) compares as std::string does: byte order).
set(names "")
set(position 0)
foreach(path IN LISTS files)
  if(given_names)
    list(GET given_names ${position} name)
  else()
    file(RELATIVE_PATH name "${BASE}" "${path}")
  endif()
  math(EXPR position "${position} + 1")
  if(name STREQUAL "" OR name MATCHES "^/" OR name MATCHES "^\\.\\./" OR name MATCHES "[\"\\\\]")
    message(FATAL_ERROR "embed: ${path} (as \"${name}\") is not a plain relative file name")
  endif()
  list(APPEND names "${name}")
  set("path_of_${name}" "${path}")
endforeach()
list(SORT names)

string(REPEAT "." 64 line_of_hex)
set(data "")
set(entries "")
set(index 0)
foreach(name IN LISTS names)
  file(READ "${path_of_${name}}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # 32 bytes per source line: break the hex text into lines first, then escape each pair.
  string(REGEX REPLACE "(${line_of_hex})" "\\1\"\n    \"" lines "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${lines}")
  string(APPEND data "constexpr char kData${index}[${size} + 1] =\n    \"${escaped}\";\n")
  content_type_of("${name}" type)
  file(SHA256 "${path_of_${name}}" digest)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," digest_bytes "${digest}")
  string(APPEND entries "    {\"${name}\", \"${type}\", {${digest_bytes}},\n"
                        "     std::string_view(kData${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated at build time from the embedded files; edit those files instead.
#include <array>
#include <cstdint>
#include <string_view>

#include \"api/ui_files.h\"

namespace zelmor::api {

namespace {

${data}
constexpr std::array<UiFile, ${index}> kFiles = {{
${entries}}};

}  // namespace

std::span<const UiFile> ${FUNCTION}() { return kFiles; }

}  // namespace zelmor::api
")

write_if_changed("${OUTPUT}" "${text}")
