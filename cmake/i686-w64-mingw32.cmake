# Cross-compiling for 32-bit Windows with mingw-w64 (posix threads); programs
# run under Wine. The libraries come from scripts/setup-windows, whose prefix
# VOZI_WINDOWS_PREFIX names (by default its cache folder).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VOZI_WINDOWS_HOST i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VOZI_WINDOWS_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOZI_WINDOWS_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${VOZI_WINDOWS_HOST}-windres)
set(CMAKE_AR ${VOZI_WINDOWS_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VOZI_WINDOWS_HOST}-ranlib CACHE FILEPATH "")

if(NOT VOZI_WINDOWS_PREFIX)
  if(DEFINED ENV{VOZI_WINDOWS_CACHE})
    set(VOZI_WINDOWS_PREFIX $ENV{VOZI_WINDOWS_CACHE}/prefix)
  else()
    set(VOZI_WINDOWS_PREFIX $ENV{HOME}/.cache/voziridarud3/windows/prefix)
  endif()
endif()
# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VOZI_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${VOZI_WINDOWS_HOST} ${VOZI_WINDOWS_PREFIX})
set(CMAKE_PREFIX_PATH ${VOZI_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers from the prefix only; Boost is linked statically.
set(ENV{PKG_CONFIG_LIBDIR} ${VOZI_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(Boost_USE_STATIC_LIBS ON)
set(Boost_USE_STATIC_RUNTIME ON)

# Static runtime: the binaries need no libstdc++, libgcc or libwinpthread DLLs,
# nor zlib1.dll and the like.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/static-libraries.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
