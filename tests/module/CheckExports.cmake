# SPDX-License-Identifier: MIT
# Fails unless the library's dynamic symbol table defines exactly the expected symbols of ours.
# Symbols of the C and C++ runtimes (versioned, or undefined) are not ours and are left out.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE out
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ [A-Za-z] ([^@ ]+)$")
    list(APPEND found ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT found)
set(expected
  _ZN7CRender4InitEP6HWND__ii9enuPixFmt _ZN7CRender6UnInitEv
  _ZN7CRender9InputDataEPKhjP10mediaParam _ZN7CRender9setPlayerEP7IPlayer
  _ZN7CRenderC1Ev _ZN7CRenderD1Ev _ZTV7CRender)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports differ\n  expected: ${expected}\n  found:    ${found}")
endif()
message(STATUS "exports: ${found}")
