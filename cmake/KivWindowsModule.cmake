# SPDX-License-Identifier: MIT
# kivrender.dll: included from module/CMakeLists.txt for Windows targets, once the target
# and what every build links into it exist.
#
# The DLL faces Visual C++ hosts: it exports the seven CRender members under their Visual C++
# names (module/kivrender-win32.def, -win64.def) and nothing else (a .def with EXPORTS turns off
# mingw's automatic export of every symbol). It carries the manifest resource and links the
# compiler's runtime and the framework stand-in inside, so that it imports only system DLLs and
# libavutil.
#
# Hosts built with mingw-w64 link libkivrender.dll.a, which is made after the DLL: import
# entries under g++'s names plus the small binding object of module/MingwBinding.cpp. With
# llvm-dlltool at hand the build also makes kivrender.lib, the import library a Visual C++
# linker takes. The DLL's debug information is split off into kivrender.dll.debug.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(kiv_width 64)
else()
  set(kiv_width 32)
endif()
set(KIV_PUBLIC_DEF ${CMAKE_CURRENT_SOURCE_DIR}/kivrender-win${kiv_width}.def CACHE INTERNAL
    "the export list as a Visual C++ host links it")

# Behind each ordinal: the symbol of ours the DLL exports, and the name a g++ host's import
# entry takes (none for the table: g++ hosts get their own from the binding object).
set(kiv_library_symbols KivVisualCppConstruct _ZN7CRenderD1Ev kivVisualCppVftable
    _ZN7CRender4InitEP6HWND__ii9enuPixFmt _ZN7CRender9InputDataEPKhjP10mediaParam
    _ZN7CRender6UnInitEv _ZN7CRender9setPlayerEP7IPlayer)
set(kiv_binding_symbols KivImportedConstructor _ZN7CRenderD1Ev -
    _ZN7CRender4InitEP6HWND__ii9enuPixFmt _ZN7CRender9InputDataEPKhjP10mediaParam
    _ZN7CRender6UnInitEv _ZN7CRender9setPlayerEP7IPlayer)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KIV_PUBLIC_DEF})
file(STRINGS ${KIV_PUBLIC_DEF} kiv_export_lines REGEX "^[ \t]+[^ \t;]+[ \t]+@[0-9]+")
set(kiv_link_exports "")
set(kiv_binding_exports "")
foreach(line IN LISTS kiv_export_lines)
  string(REGEX MATCH "^[ \t]+([^ \t]+)[ \t]+@([0-9]+)(.*)$" _ "${line}")
  set(name ${CMAKE_MATCH_1})
  set(ordinal ${CMAKE_MATCH_2})
  set(rest ${CMAKE_MATCH_3})
  math(EXPR index "${ordinal} - 1")
  list(GET kiv_library_symbols ${index} ours)
  list(GET kiv_binding_symbols ${index} theirs)
  string(APPEND kiv_link_exports "    ${name} = ${ours} @${ordinal}${rest}\n")
  if(NOT theirs STREQUAL "-")
    string(APPEND kiv_binding_exports "    ${theirs} @${ordinal} == ${name}\n")
  endif()
endforeach()
set(kiv_link_def ${CMAKE_CURRENT_BINARY_DIR}/kivrender-link.def)
set(kiv_binding_def ${CMAKE_CURRENT_BINARY_DIR}/kivrender-mingw.def)
# Written only when they change, so that a new configure does not relink.
foreach(kind link binding)
  file(WRITE ${kiv_${kind}_def}.new "LIBRARY kivrender.dll\nEXPORTS\n${kiv_${kind}_exports}")
  configure_file(${kiv_${kind}_def}.new ${kiv_${kind}_def} COPYONLY)
  file(REMOVE ${kiv_${kind}_def}.new)
endforeach()

target_sources(kivrender PRIVATE DllMain.cpp VisualCppFace.cpp ProcessHeap.cpp ThreadsRuntime.cpp
  kivrender.rc ${kiv_link_def})

# 6.0 (Windows Vista) as the oldest system and subsystem, on both widths: the oldest where
# every import of this DLL and of libavutil exists (libavutil takes SRW locks, condition
# variables, one-time initialisation and bcrypt.dll). scripts/pe_check.py holds the imports of
# both DLLs to that version.
set(kiv_os_major 6)
set(kiv_os_minor 0)
target_link_options(kivrender PRIVATE
  -mwindows
  -static -static-libgcc -static-libstdc++
  -Wl,--major-os-version,${kiv_os_major},--minor-os-version,${kiv_os_minor}
  -Wl,--major-subsystem-version,${kiv_os_major},--minor-subsystem-version,${kiv_os_minor}
  -Wl,--no-undefined
  -Wl,--enable-stdcall-fixup)
set_target_properties(kivrender PROPERTIES
  PREFIX ""
  IMPORT_PREFIX "lib"
  OUTPUT_NAME kivrender
  LINK_DEPENDS ${kiv_link_def})
set_source_files_properties(kivrender.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/kivrender.manifest)

# The mingw host binding replaces the import library the linker wrote, so that everything
# linking the kivrender target (and every host linking libkivrender.dll.a) gets it.
add_library(kivrender_mingw_binding OBJECT MingwBinding.cpp)
target_include_directories(kivrender_mingw_binding PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(kivrender_mingw_binding PRIVATE ${KIV_WARNINGS})
add_dependencies(kivrender kivrender_mingw_binding)
set_property(TARGET kivrender APPEND PROPERTY LINK_DEPENDS
  $<TARGET_OBJECTS:kivrender_mingw_binding> ${kiv_binding_def})
if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL ${KIV_MINGW_TRIPLET}-dlltool REQUIRED)
endif()
add_custom_command(TARGET kivrender POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DDLLTOOL=${CMAKE_DLLTOOL} -DAR=${CMAKE_AR} -DDEF=${kiv_binding_def}
          -DDLL_NAME=kivrender.dll "-DOBJECTS=$<TARGET_OBJECTS:kivrender_mingw_binding>"
          -DOUTPUT=$<TARGET_LINKER_FILE:kivrender>
          -P ${PROJECT_SOURCE_DIR}/cmake/KivMingwImportLibrary.cmake
  VERBATIM)

# The DLL is shipped without its debug information, which is most of the file: that moves to
# kivrender.dll.debug beside it, and the DLL names it (.gnu_debuglink), so gdb finds it there.
# Done to the built DLL itself, so that the tests run the very file that is installed.
if(NOT CMAKE_OBJCOPY)
  find_program(CMAKE_OBJCOPY ${KIV_MINGW_TRIPLET}-objcopy REQUIRED)
endif()
add_custom_command(TARGET kivrender POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:kivrender>
          $<TARGET_FILE:kivrender>.debug
  COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:kivrender>.debug
          $<TARGET_FILE:kivrender>
  VERBATIM)

# The import library for Visual C++ linkers, in the short format Microsoft's own tools write.
find_program(KIV_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
if(KIV_LLVM_DLLTOOL)
  if(kiv_width EQUAL 64)
    set(kiv_dlltool_machine i386:x86-64)
  else()
    set(kiv_dlltool_machine i386)
  endif()
  set(KIV_MSVC_IMPLIB ${CMAKE_CURRENT_BINARY_DIR}/kivrender.lib CACHE INTERNAL
      "the import library of a Visual C++ host")
  add_custom_command(OUTPUT ${KIV_MSVC_IMPLIB}
    COMMAND ${KIV_LLVM_DLLTOOL} -m ${kiv_dlltool_machine} -d ${KIV_PUBLIC_DEF}
            -l ${KIV_MSVC_IMPLIB}
    DEPENDS ${KIV_PUBLIC_DEF}
    COMMENT "Import library for Visual C++ hosts: kivrender.lib" VERBATIM)
  add_custom_target(kivrender_msvc_implib ALL DEPENDS ${KIV_MSVC_IMPLIB})
else()
  message(STATUS "llvm-dlltool not found: no kivrender.lib for Visual C++ hosts")
endif()
