# Fails unless the DLL is of the given format, exports exactly the eight
# engine functions under their plain names, imports only from DLLs that every
# Windows has (the GCC runtime is linked in), and loads with ASLR and DEP.
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DFORMAT=pei-x86-64 -DDLL=ombra.dll -P exports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${err}")
endif()

set(failed "")
if(NOT out MATCHES "file format ${FORMAT}\n")
  string(REGEX MATCH "file format [^\n]*" seen "${out}")
  string(APPEND failed "not ${FORMAT}: ${seen}\n")
endif()

# The name table of the export directory: lines "[   n] name" after its heading.
string(FIND "${out}" "[Ordinal/Name Pointer] Table" at)
if(at LESS 0)
  string(APPEND failed "no export name table\n")
  set(exports "")
else()
  string(SUBSTRING "${out}" ${at} -1 table)
  string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" lines "${table}")
  set(exports "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${line}")
    list(APPEND exports "${name}")
  endforeach()
endif()
set(expected allocate_buffers deallocate_buffers extract_message get_bmp_file_info
             hide_message operation_initialization pass_bmp_file_info seed_prngs)
list(SORT exports)
if(NOT exports STREQUAL expected)
  string(APPEND failed "exports are [${exports}], not [${expected}]\n")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${out}")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: " "" name "${line}")
  string(TOLOWER "${name}" name)
  if(NOT name MATCHES "^(kernel32|msvcrt|advapi32)\\.dll$")
    string(APPEND failed "imports from ${name}, which a Windows machine may not have\n")
  endif()
endforeach()

foreach(flag DYNAMIC_BASE NX_COMPAT)
  if(NOT out MATCHES "DllCharacteristics[^\n]*\n([ \t]+[A-Z_]+\n)*[ \t]+${flag}\n")
    string(APPEND failed "DllCharacteristics lack ${flag}\n")
  endif()
endforeach()

if(failed)
  message(FATAL_ERROR "${DLL}:\n${failed}")
endif()
message(STATUS "${DLL}: ${FORMAT}, exports ${exports}")
