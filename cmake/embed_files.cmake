# zelmor_embed_files(<out-var> FUNCTION <name> BASE <dir> FILES <path>...): at build time, writes
# a C++ source defining `std::span<const zelmor::api::UiFile> zelmor::api::<name>()` (declared in
# api/ui_files.h): one entry per file, named by its path relative to <dir> ("/" separated),
# sorted by that name in byte order, with a content type chosen by extension. The source is
# regenerated when a file or the generator changes; <out-var> receives its path.
set(ZELMOR_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files_write.cmake)

function(zelmor_embed_files out_var)
  cmake_parse_arguments(E "" "FUNCTION;BASE" "FILES" ${ARGN})
  if(NOT E_FUNCTION OR NOT E_BASE)
    message(FATAL_ERROR "zelmor_embed_files: FUNCTION and BASE are required")
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${E_FUNCTION}.cpp)
  # A list cannot cross the command line as one argument; "|" stands in for ";".
  string(REPLACE ";" "|" joined "${E_FILES}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DFUNCTION=${E_FUNCTION} -DBASE=${E_BASE}
            "-DFILES=${joined}" -P ${ZELMOR_EMBED_SCRIPT}
    DEPENDS ${E_FILES} ${ZELMOR_EMBED_SCRIPT}
    COMMENT "Embedding files for ${E_FUNCTION}()"
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
