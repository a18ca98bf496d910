# The 32-bit Windows build: the platform's Win32 backends in place of the
# POSIX ones. Included from the top level when WIN32.
list(FILTER VOZI_PLATFORM_SOURCES EXCLUDE REGEX "/src/platform/(file|codepage|heap|mutex|module_loader|ole_automation|error_info|class_table)\\.cpp$")
file(GLOB VOZI_PLATFORM_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/win32/*.cpp)
list(APPEND VOZI_PLATFORM_SOURCES ${VOZI_PLATFORM_WIN32_SOURCES})

