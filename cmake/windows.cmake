# The 32-bit Windows build: the platform's Win32 backends in place of the
# POSIX ones. Included from the top level when WIN32.
list(FILTER VOZI_PLATFORM_SOURCES EXCLUDE REGEX "/src/platform/(file|codepage|heap|mutex|module_loader|ole_automation|error_info|class_table|apartment)\\.cpp$")
file(GLOB VOZI_PLATFORM_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/win32/*.cpp)
list(APPEND VOZI_PLATFORM_SOURCES ${VOZI_PLATFORM_WIN32_SOURCES})

# The type library, compiled by widl from the one IDL file, is the module's
# type-library resource 1. The same run writes the IDL's C/C++ header: the
# Windows hosts' declaration of the interfaces (through
# include/voziridarud3/voziridarud3_windows.h). widl imports the OLE .idl
# files and stdole2.tlb from Wine's development files.
enable_language(RC)
find_program(VOZI_WIDL NAMES ${VOZI_WINDOWS_HOST}-widl widl REQUIRED)
find_path(VOZI_WINE_IDL_DIR oaidl.idl PATHS /usr/include/wine/wine/windows /usr/include/wine/windows NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(VOZI_STDOLE2_DIR stdole2.tlb PATHS /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/wine/i386-windows
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(VOZI_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
# Where the hosts' generated header is found: #include "voziridarud3/voziridarud3_idl.h".
set(VOZI_GENERATED_INCLUDE_DIR ${VOZI_GENERATED_DIR}/include)
set(VOZI_IDL ${CMAKE_SOURCE_DIR}/src/com/voziridarud3.idl)
set(VOZI_TYPE_LIBRARY ${VOZI_GENERATED_DIR}/voziridarud3.tlb)
set(VOZI_IDL_HEADER ${VOZI_GENERATED_INCLUDE_DIR}/voziridarud3/voziridarud3_idl.h)
file(MAKE_DIRECTORY ${VOZI_GENERATED_INCLUDE_DIR}/voziridarud3)
add_custom_command(
  OUTPUT ${VOZI_TYPE_LIBRARY} ${VOZI_IDL_HEADER}
  COMMAND ${VOZI_WIDL} --win32 -I ${VOZI_WINE_IDL_DIR} -L ${VOZI_STDOLE2_DIR}
          -t -o ${VOZI_TYPE_LIBRARY} ${VOZI_IDL}
  COMMAND ${VOZI_WIDL} --win32 -I ${VOZI_WINE_IDL_DIR} -h -H ${VOZI_IDL_HEADER} ${VOZI_IDL}
  DEPENDS ${VOZI_IDL}
  COMMENT "widl: the type library and header of voziridarud3.idl"
  VERBATIM)
add_custom_target(vozi_idl DEPENDS ${VOZI_TYPE_LIBRARY} ${VOZI_IDL_HEADER})

# Gives the module target its resources: the type library as resource 1.
function(vozi_add_module_resources target)
  set(rc ${CMAKE_SOURCE_DIR}/src/com/voziridarud3.rc)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${VOZI_TYPE_LIBRARY}
                                               COMPILE_OPTIONS "-I${VOZI_GENERATED_DIR}")
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} vozi_idl)
endfunction()
