# Installs the build into a scratch prefix and checks that the program's
# folder holds everything the program looks for beside itself, that bin/velta
# and bin/velta-cli lead there, and that the desktop entry names the installed
# paths (a prefix outside /usr, where nothing searches for them by name).
# Expects BUILD_DIR and PREFIX.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

# Under lib/, in a folder of its own (lib/velta or lib/<architecture>/velta).
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${PREFIX}/lib/velta")
list(FILTER programs INCLUDE REGEX "/velta/velta$")
list(LENGTH programs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one installed program, found: ${programs}")
endif()
get_filename_component(folder "${programs}" DIRECTORY)
foreach(name velta velta-cli libombra.so velta.dat velta_help.txt)
  if(NOT EXISTS "${folder}/${name}")
    message(FATAL_ERROR "${name} is not in the program's folder ${folder}")
  endif()
endforeach()

foreach(name velta velta-cli)
  file(REAL_PATH "${PREFIX}/bin/${name}" linked)
  file(REAL_PATH "${folder}/${name}" real)
  if(NOT linked STREQUAL real)
    message(FATAL_ERROR "bin/${name} leads to ${linked}, not ${real}")
  endif()
endforeach()

set(entry "${PREFIX}/share/applications/velta.desktop")
file(STRINGS "${entry}" lines)
foreach(expected "Exec=${PREFIX}/bin/velta" "Icon=${PREFIX}/share/icons/hicolor/scalable/apps/velta.svg")
  list(FIND lines "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${entry} lacks the line ${expected}")
  endif()
endforeach()
foreach(line IN LISTS lines)
  if(line MATCHES "^Icon=(.*)$")
    set(icon "${CMAKE_MATCH_1}")
    if(NOT EXISTS "${icon}")
      message(FATAL_ERROR "the icon ${icon} is not installed")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
