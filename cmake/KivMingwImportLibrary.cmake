# SPDX-License-Identifier: MIT
# Makes the import library of mingw-w64 hosts: import entries from a .def (names g++ hosts
# link against, bound to the DLL's exported names) plus the binding objects, in one archive
# that replaces the one the linker wrote. Run with cmake -P after the DLL is linked:
#
#   -DDLLTOOL=... -DAR=... -DDEF=... -DDLL_NAME=... -DOBJECTS=a;b -DOUTPUT=libx.dll.a
foreach(var DLLTOOL AR DEF DLL_NAME OBJECTS OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "KivMingwImportLibrary.cmake needs -D${var}=...")
  endif()
endforeach()

# Made under its final file name, from which dlltool derives the archive's internal symbols.
get_filename_component(name ${OUTPUT} NAME)
set(work ${OUTPUT}.partial)
set(partial ${work}/${name})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
# dlltool reports a malformed .def on stderr but still exits with 0.
execute_process(
  COMMAND ${DLLTOOL} --def ${DEF} --dllname ${DLL_NAME} --output-lib ${name}
  WORKING_DIRECTORY ${work}
  RESULT_VARIABLE result
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT errors STREQUAL "" OR NOT EXISTS ${partial})
  message(FATAL_ERROR "dlltool failed on ${DEF}:\n${errors}")
endif()
execute_process(COMMAND ${AR} rs ${partial} ${OBJECTS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "adding the binding objects to ${partial} failed")
endif()
file(RENAME ${partial} ${OUTPUT})
file(REMOVE_RECURSE ${work})
