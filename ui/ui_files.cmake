# The page files embedded into the program, as the table behind api::ui_files(). Included by
# the api library's CMakeLists; sets UI_FILES_SOURCE to the generated table source.
#
# The till page is authored as fragments under ui/src: one skeleton (skeleton.html, with every
# view's section, the overlay, modal and toast) and, per screen, a style and a script fragment.
# A build step joins them into the one served index.html: the styles in the order of
# ZELMOR_UI_SCREENS in place of the skeleton's line "/* STYLES */", the scripts likewise in
# place of "/* SCRIPTS */".
# The frame comes first (tokens, globals, helpers every screen uses) and the start-up last, so
# every screen's definitions exist before the page boots.
include(${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake)

set(ZELMOR_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(ZELMOR_UI_SCREENS
    frame login onboarding home caja checkout clientes inventario ficha stock nuevoprod promos
    reportes arqueo finanzas config sync boot)

set(ui_styles "")
set(ui_scripts "")
foreach(screen IN LISTS ZELMOR_UI_SCREENS)
  set(css ${ZELMOR_UI_DIR}/src/${screen}.css)
  set(js ${ZELMOR_UI_DIR}/src/${screen}.js)
  if(NOT EXISTS ${css} AND NOT EXISTS ${js})
    message(FATAL_ERROR "ui: screen '${screen}' has neither ui/src/${screen}.css nor .js")
  endif()
  if(EXISTS ${css})
    list(APPEND ui_styles ${css})
  endif()
  if(EXISTS ${js})
    list(APPEND ui_scripts ${js})
  endif()
endforeach()

set(ui_page ${CMAKE_CURRENT_BINARY_DIR}/ui/index.html)
set(ui_join_script ${PROJECT_SOURCE_DIR}/cmake/embed_files_page.cmake)
string(REPLACE ";" "|" ui_styles_arg "${ui_styles}")
string(REPLACE ";" "|" ui_scripts_arg "${ui_scripts}")
add_custom_command(
  OUTPUT ${ui_page}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${ui_page} -DSKELETON=${ZELMOR_UI_DIR}/src/skeleton.html
          "-DSTYLES=${ui_styles_arg}" "-DSCRIPTS=${ui_scripts_arg}" -P ${ui_join_script}
  DEPENDS ${ZELMOR_UI_DIR}/src/skeleton.html ${ui_styles} ${ui_scripts} ${ui_join_script}
          ${ZELMOR_EMBED_OUTPUT}
  COMMENT "Joining the till page fragments into index.html"
  VERBATIM)

# Exactly the page files the program serves; nothing else under ui/ is embedded.
set(ui_static_files icon-192.png icon-512.png icon.svg manifest.webmanifest menu.html sw.js)
set(ui_files ${ui_page})
set(ui_names index.html)
foreach(name IN LISTS ui_static_files)
  list(APPEND ui_files ${ZELMOR_UI_DIR}/${name})
  list(APPEND ui_names ${name})
endforeach()
zelmor_embed_files(UI_FILES_SOURCE FUNCTION ui_files FILES ${ui_files} NAMES ${ui_names})
