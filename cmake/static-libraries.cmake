# Libraries found by name are the static ones, never import libraries. Loaded
# as the rules override of the Windows toolchain: the platform's own defaults
# come after the toolchain file and would put .dll.a first.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
