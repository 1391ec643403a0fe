# The comparison must not pass a difference of one byte: after the x86-64
# comparison, a copy of the Windows side with one bit of a stego image
# flipped, and another with one digit of the output changed, must each fail
# it, naming what differs; the untouched copy must pass.
#   cmake -DLINUX_BIN=DIR -DWORK=DIR -P changed_byte.cmake
set(here ${CMAKE_CURRENT_LIST_DIR})
set(copy ${WORK}/changed)

function(compare_copy expect_pass)
  execute_process(COMMAND ${CMAKE_COMMAND} -DA=${WORK}/linux -DB=${copy}/windows
                          -DALOG=${WORK}/linux.log -DBLOG=${copy}/windows.log
                          -P ${here}/compare_trees.cmake
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  if(expect_pass AND NOT rc EQUAL 0)
    message(FATAL_ERROR "the faithful copy does not compare equal:\n${out}")
  endif()
  if(NOT expect_pass)
    if(rc EQUAL 0)
      message(FATAL_ERROR "a changed copy compares equal:\n${out}")
    endif()
    foreach(pattern IN LISTS ARGN)
      if(NOT out MATCHES "${pattern}")
        message(FATAL_ERROR "the failure does not say \"${pattern}\":\n${out}")
      endif()
    endforeach()
  endif()
endfunction()

function(fresh_copy)
  file(REMOVE_RECURSE ${copy})
  file(COPY ${WORK}/windows ${WORK}/windows.log DESTINATION ${copy})
endfunction()

fresh_copy()
compare_copy(TRUE)

# One bit of one stego image, flipped by the driver's own flip.
file(WRITE ${WORK}/flip.txt "flip c2/colour.bmp 600000 1\n")
execute_process(COMMAND ${LINUX_BIN}/ombra_driver ${WORK}/flip.txt WORKING_DIRECTORY ${copy}/windows
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not flip a bit")
endif()
compare_copy(FALSE "(^|\n)c2/colour.bmp differs: [^\n]* byte 600001,")

# One digit of the output: the first hide's image count.
fresh_copy()
file(READ ${copy}/windows.log log)
string(FIND "${log}" " run 1\n" at)
string(SUBSTRING "${log}" 0 ${at} head)
math(EXPR at "${at} + 6")
string(SUBSTRING "${log}" ${at} -1 tail)
file(WRITE ${copy}/windows.log "${head} run 2\n${tail}")
compare_copy(FALSE "the output differs" "\n\\+[0-9]+: hide: [^\n]* run 2\n")
message(STATUS "both changes were seen")
