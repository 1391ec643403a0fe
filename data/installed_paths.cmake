# Run by `cmake --install`: what names the installed paths, the bin/ links to
# the programs, the desktop entry and the manual pages. Expects the VELTA_
# variables set by data/CMakeLists.txt; honours DESTDIR.

function(velta_full_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

velta_full_path(bindir "${VELTA_BINDIR}")
velta_full_path(programdir "${VELTA_PROGRAM_DIR}")
velta_full_path(datadir "${VELTA_DATADIR}")
velta_full_path(icondir "${VELTA_ICON_DIR}")
velta_full_path(mandir "${VELTA_MANDIR}")
set(staged "$ENV{DESTDIR}")

# Relative links, so the installed tree can be moved as a whole.
file(MAKE_DIRECTORY "${staged}${bindir}")
foreach(name velta velta-cli)
  file(RELATIVE_PATH link_target "${bindir}" "${programdir}/${name}")
  set(link "${staged}${bindir}/${name}")
  file(REMOVE "${link}")
  file(CREATE_LINK "${link_target}" "${link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
  message(STATUS "Installing: ${link} -> ${link_target}")
endforeach()

# Under /usr and /usr/local (the package, a system-wide install) the entry
# names the program and the icon, found on the PATH and in the icon theme,
# which picks the icon size a menu or panel needs. Anywhere else (a prefix in
# a home folder) nothing searches there, so it names the final paths (without
# DESTDIR); Exec quotes a path with spaces as the desktop entry format asks,
# TryExec takes it bare.
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
  set(VELTA_DESKTOP_TRYEXEC "velta")
  set(VELTA_DESKTOP_EXEC "velta")
  set(VELTA_DESKTOP_ICON "velta")
else()
  set(VELTA_DESKTOP_TRYEXEC "${bindir}/velta")
  set(VELTA_DESKTOP_EXEC "${VELTA_DESKTOP_TRYEXEC}")
  if(VELTA_DESKTOP_EXEC MATCHES " ")
    set(VELTA_DESKTOP_EXEC "\"${VELTA_DESKTOP_EXEC}\"")
  endif()
  set(VELTA_DESKTOP_ICON "${icondir}/velta.svg")
endif()
set(entry "${staged}${datadir}/applications/velta.desktop")
configure_file("${VELTA_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
message(STATUS "Installing: ${entry}")

# The manual pages name the program's folder; compressed, as man expects.
set(VELTA_PROGRAM_DIR "${programdir}")
file(MAKE_DIRECTORY "${staged}${mandir}/man1")
foreach(template IN LISTS VELTA_MAN_TEMPLATES)
  get_filename_component(name "${template}" NAME_WLE)
  set(page "${staged}${mandir}/man1/${name}")
  configure_file("${template}" "${page}" @ONLY)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed: ${rc}")
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${page}.gz")
  message(STATUS "Installing: ${page}.gz")
endforeach()
