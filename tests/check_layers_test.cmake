# The layer check itself, on small trees written here: a sound tree passes
# (an include two layers down is allowed), a back-edge include and a cycle
# of declared dependencies fail and say where.
#   cmake -DCHECK=<cmake/check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake

# Writes the tree: low <- mid <- top, top including low through mid; extra
# is one more "file|line" to write, layers the list file's lines.
function(run_check case extra layers out_rc out_err)
  set(root ${WORK}/${case})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/src/low/low.h "#pragma once\n#include <cstdint>\n")
  file(WRITE ${root}/src/mid/mid.h "#pragma once\n#include \"low/low.h\"\n")
  file(WRITE ${root}/src/top/top.cpp "#include \"mid/mid.h\"\n#include \"low/low.h\"\n#include \"outside/not_a_layer.h\"\n")
  if(extra)
    string(REPLACE "|" ";" parts "${extra}")
    list(GET parts 0 file)
    list(GET parts 1 line)
    file(APPEND ${root}/${file} "${line}\n")
  endif()
  string(REPLACE ";" "\n" text "${layers}")
  file(WRITE ${root}/layers.txt "${text}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DLAYERS=${root}/layers.txt -P ${CHECK}
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_err} "${err}" PARENT_SCOPE)
endfunction()

set(sound "low|src/low|low||" "mid|src/mid|mid||low" "top|src/top|top||mid")
set(cyclic "low|src/low|low||top" "mid|src/mid|mid||low" "top|src/top|top||mid")
set(unknown "low|src/low|low||" "mid|src/mid|mid||low" "top|src/top|top||mid,nowhere")
set(failures "")

run_check(sound "" "${sound}" rc err)
if(NOT rc EQUAL 0)
  string(APPEND failures "a sound tree failed the check:\n${err}\n")
endif()

run_check(back_edge "src/low/low.cpp|#include \"top/top.h\"" "${sound}" rc err)
if(rc EQUAL 0)
  string(APPEND failures "a back-edge include passed the check\n")
elseif(NOT err MATCHES "src/low/low.cpp \\(layer low\\) includes \"top/top.h\" of layer top, which low does not depend on")
  string(APPEND failures "the back-edge failure does not name the file and the include:\n${err}\n")
endif()

run_check(sideways "src/mid/mid.h|#  include \"top/top.h\"" "${sound}" rc err)
if(rc EQUAL 0 OR NOT err MATCHES "src/mid/mid.h \\(layer mid\\) includes \"top/top.h\"")
  string(APPEND failures "an indented include of a layer above passed the check or went unnamed:\n${err}\n")
endif()

run_check(cycle "" "${cyclic}" rc err)
if(rc EQUAL 0)
  string(APPEND failures "a cycle of declared dependencies passed the check\n")
elseif(NOT err MATCHES "layer low depends on itself through the layers it names")
  string(APPEND failures "the cycle failure does not name the layer:\n${err}\n")
endif()

run_check(unknown "" "${unknown}" rc err)
if(rc EQUAL 0 OR NOT err MATCHES "layer top depends on nowhere, which is no layer")
  string(APPEND failures "a dependency on no layer passed the check or went unnamed:\n${err}\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
