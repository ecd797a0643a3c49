# Script mode: joins the till page (ui/ui_files.cmake). Reads SKELETON, puts the files of
# STYLES ("|"-separated) in place of its line "/* STYLES */" and those of SCRIPTS in place of
# "/* SCRIPTS */", in the order given, and writes OUTPUT only when its text changed.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/embed_files_output.cmake)
string(REPLACE "|" ";" styles "${STYLES}")
string(REPLACE "|" ";" scripts "${SCRIPTS}")

# The fragments of one kind, each opened by a line naming its file (for the browser's tools).
# A fragment that closes its element early would cut the page, so it is refused.
function(join_fragments out_var closing)
  set(joined "")
  foreach(path IN LISTS ARGN)
    file(READ "${path}" text)
    string(TOLOWER "${text}" lowered)
    string(FIND "${lowered}" "${closing}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "ui: ${path} contains '${closing}'")
    endif()
    get_filename_component(name "${path}" NAME)
    string(APPEND joined "/* ---- ${name} ---- */\n${text}")
    if(NOT text MATCHES "\n$")
      string(APPEND joined "\n")
    endif()
  endforeach()
  set(${out_var} "${joined}" PARENT_SCOPE)
endfunction()

function(replace_marker text_var marker value)
  string(FIND "${${text_var}}" "${marker}" first)
  string(FIND "${${text_var}}" "${marker}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "ui: the skeleton must hold ${marker} exactly once")
  endif()
  string(REPLACE "${marker}" "${value}" replaced "${${text_var}}")
  set(${text_var} "${replaced}" PARENT_SCOPE)
endfunction()

file(READ "${SKELETON}" page)
join_fragments(style_text "</style" ${styles})
join_fragments(script_text "</script" ${scripts})
replace_marker(page "/* STYLES */\n" "${style_text}")
replace_marker(page "/* SCRIPTS */\n" "${script_text}")

write_if_changed("${OUTPUT}" "${page}")
