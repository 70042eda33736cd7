# The window as a Windows program: started without a console, with the application's icon and a
# version resource that Explorer's properties and Apps & features show. Included by src/ for the
# Flashweld target when building for Windows.
enable_language(RC)

# The icon is put together from the PNG sizes the Linux desktop uses, so both show one picture;
# the 256-pixel size is kept as PNG inside the icon, as Windows reads it.
set(flashweld_icon ${CMAKE_CURRENT_BINARY_DIR}/Flashweld.ico)
set(flashweld_icon_sizes 16 24 32 48 64 128)
set(flashweld_icon_pngs)
foreach(size IN LISTS flashweld_icon_sizes)
  list(APPEND flashweld_icon_pngs
    ${PROJECT_SOURCE_DIR}/data/icons/${size}x${size}/org.flashweld.Flashweld.png)
endforeach()
set(flashweld_icon_large ${PROJECT_SOURCE_DIR}/data/icons/256x256/org.flashweld.Flashweld.png)
find_program(ICOTOOL icotool REQUIRED)
# Written to a unique name beside and renamed, so an interrupted build leaves no half icon that
# looks current.
add_custom_command(OUTPUT ${flashweld_icon}
  COMMAND sh -c "ico=\"$0\"; tool=\"$1\"; shift; tmp=$(mktemp \"$ico.XXXXXX\") && \"$tool\" -c -o \"$tmp\" \"$@\" && mv \"$tmp\" \"$ico\" || { rm -f \"$tmp\"; exit 1; }"
    ${flashweld_icon} ${ICOTOOL} ${flashweld_icon_pngs} --raw=${flashweld_icon_large}
  DEPENDS ${flashweld_icon_pngs} ${flashweld_icon_large}
  COMMENT "Making Flashweld.ico"
  VERBATIM)
add_custom_target(flashweld_icon DEPENDS ${flashweld_icon})

set(FLASHWELD_RC_VERSION
  "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(FLASHWELD_RC_ICON ${flashweld_icon})
configure_file(${PROJECT_SOURCE_DIR}/cmake/Flashweld.rc.in ${CMAKE_CURRENT_BINARY_DIR}/Flashweld.rc
  @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/Flashweld.rc PROPERTIES
  OBJECT_DEPENDS ${flashweld_icon})
target_sources(Flashweld PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/Flashweld.rc)
add_dependencies(Flashweld flashweld_icon)
set_target_properties(Flashweld PROPERTIES WIN32_EXECUTABLE ON)
