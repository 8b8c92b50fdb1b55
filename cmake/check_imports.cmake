cmake_minimum_required(VERSION 3.25)
# cmake -DOBJDUMP=... -DPROGRAM=... -P check_imports.cmake
# Fails unless PROGRAM imports only DLLs that every Windows has: the C++
# runtime, libgcc and winpthread must be linked in, not shipped beside it.
set(system_dlls kernel32.dll user32.dll gdi32.dll comctl32.dll msvcrt.dll advapi32.dll
    shell32.dll ole32.dll msimg32.dll imm32.dll ws2_32.dll)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
set(found "")
foreach(line ${names})
  string(REGEX REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  list(APPEND found ${dll})
  if(NOT lower IN_LIST system_dlls)
    message(FATAL_ERROR "${PROGRAM} imports ${dll}, which is no system DLL")
  endif()
endforeach()
message(STATUS "imports: ${found}")
