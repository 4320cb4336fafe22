# kivrender.dll: included from module/CMakeLists.txt for Windows targets, once the target
# and what every build links into it exist.
#
# The DLL exports what kivrender.def lists and nothing else (a .def with EXPORTS turns off
# mingw's automatic export of every symbol), carries the manifest resource, and links the
# compiler's runtime and the framework stand-in inside, so that it imports only system DLLs and
# libavutil. Hosts link against the import library libkivrender.dll.a.
set(kiv_def ${CMAKE_CURRENT_SOURCE_DIR}/kivrender.def)

target_sources(kivrender PRIVATE DllMain.cpp kivrender.rc ${kiv_def})

# 5.1 (Windows XP) as the oldest system and subsystem. No 64-bit Windows is older than 5.2 (and
# Microsoft's linker refuses less for x64), so the 64-bit DLL declares 5.2.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(kiv_os_major 5)
  set(kiv_os_minor 2)
else()
  set(kiv_os_major 5)
  set(kiv_os_minor 1)
endif()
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
  LINK_DEPENDS ${kiv_def})
set_source_files_properties(kivrender.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/kivrender.manifest)
