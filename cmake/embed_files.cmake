# zelmor_embed_files(<out-var> FUNCTION <name> FILES <path>... (BASE <dir> | NAMES <name>...)):
# at build time, writes a C++ source defining `std::span<const zelmor::api::UiFile>
# zelmor::api::<name>()` (declared in api/ui_files.h): one entry per file with its name, content
# type (by extension), SHA-256 and bytes, sorted by name in byte order. A file is named by its
# path relative to BASE ("/" separated), or by the NAMES entry at the same position (for files
# generated elsewhere in the build). The source is regenerated when a file or the generator
# changes; <out-var> receives its path.
set(ZELMOR_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files_write.cmake)
set(ZELMOR_EMBED_OUTPUT ${CMAKE_CURRENT_LIST_DIR}/embed_files_output.cmake)

function(zelmor_embed_files out_var)
  cmake_parse_arguments(E "" "FUNCTION;BASE" "FILES;NAMES" ${ARGN})
  if(NOT E_FUNCTION OR (NOT E_BASE AND NOT E_NAMES))
    message(FATAL_ERROR "zelmor_embed_files: FUNCTION and BASE or NAMES are required")
  endif()
  if(E_NAMES)
    list(LENGTH E_FILES file_count)
    list(LENGTH E_NAMES name_count)
    if(NOT file_count EQUAL name_count)
      message(FATAL_ERROR "zelmor_embed_files: one name per file")
    endif()
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${E_FUNCTION}.cpp)
  # A list cannot cross the command line as one argument; "|" stands in for ";".
  string(REPLACE ";" "|" joined "${E_FILES}")
  string(REPLACE ";" "|" joined_names "${E_NAMES}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DFUNCTION=${E_FUNCTION} -DBASE=${E_BASE}
            "-DFILES=${joined}" "-DNAMES=${joined_names}" -P ${ZELMOR_EMBED_SCRIPT}
    DEPENDS ${E_FILES} ${ZELMOR_EMBED_SCRIPT} ${ZELMOR_EMBED_OUTPUT}
    COMMENT "Embedding files for ${E_FUNCTION}()"
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
