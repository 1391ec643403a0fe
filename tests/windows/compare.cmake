# Runs the cases on the Linux build and, under Wine, on the Windows build, each
# in its own copy of one folder of inputs, and fails unless their output and
# the files they leave are equal byte for byte.
#   cmake -DWINE=wine64 -DWINESERVER=wineserver -DWINEPREFIX=DIR -DDRIVER=ombra_driver.exe
#         -DLINUX_BIN=DIR -DCASES=cases.txt -DPHOTOS=DIR -DWORK=DIR
#         [-DSKIP_WITHOUT_WINE=reason] -P compare.cmake
include(${CMAKE_CURRENT_LIST_DIR}/compare_trees.cmake)

if(NOT WINE OR NOT EXISTS "${WINE}")
  if(SKIP_WITHOUT_WINE)
    message("SKIPPED: ${SKIP_WITHOUT_WINE}")
    return()
  endif()
  message(FATAL_ERROR "Wine is not installed (bash scripts/deps --windows)")
endif()

set(linux ${WORK}/linux)
set(windows ${WORK}/windows)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${linux})
execute_process(COMMAND ${LINUX_BIN}/ombra_fixtures ${linux} ${PHOTOS} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fixtures could not be made")
endif()
file(COPY ${CASES} DESTINATION ${linux})
file(COPY ${linux}/ DESTINATION ${windows})

execute_process(COMMAND ${LINUX_BIN}/ombra_driver cases.txt WORKING_DIRECTORY ${linux}
                OUTPUT_FILE ${WORK}/linux.log ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Linux driver failed (${rc}): ${err}")
endif()

set(ENV{WINEPREFIX} ${WINEPREFIX})
set(ENV{WINEDEBUG} -all)
# No display, no offer to install Mono or Gecko while the prefix is made.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
# The ANSI code page follows the locale: Windows-1252, with names in UTF-8.
set(ENV{LC_ALL} C.UTF-8)
execute_process(COMMAND ${WINE} ${DRIVER} cases.txt WORKING_DIRECTORY ${windows}
                OUTPUT_FILE ${WORK}/windows.log ERROR_VARIABLE err RESULT_VARIABLE rc)
# Wine's server stays a few seconds after the last program: wait for it, so
# that nothing of this test outlives it.
if(WINESERVER)
  execute_process(COMMAND ${WINESERVER} -w)
endif()
if(NOT rc EQUAL 0)
  # Where it stopped shows in the output next to the Linux run's.
  execute_process(COMMAND diff -u ${WORK}/linux.log ${WORK}/windows.log OUTPUT_VARIABLE d)
  message("${d}")
  message(FATAL_ERROR "the Windows driver failed under Wine (${rc}): ${err}")
endif()

compare_trees(${linux} ${windows} ${WORK}/linux.log ${WORK}/windows.log)
