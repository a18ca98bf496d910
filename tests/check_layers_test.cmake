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

# Runs one case: an empty expected message means the check must pass;
# otherwise it must fail with a message matching the expected regex.
function(expect case extra layers expected)
  run_check(${case} "${extra}" "${layers}" rc err)
  if(expected STREQUAL "" AND NOT rc EQUAL 0)
    set(failure "${case}: the check failed a sound tree:\n${err}")
  elseif(NOT expected STREQUAL "" AND rc EQUAL 0)
    set(failure "${case}: the check passed")
  elseif(NOT expected STREQUAL "" AND NOT err MATCHES "${expected}")
    set(failure "${case}: the failure does not say \"${expected}\":\n${err}")
  else()
    return()
  endif()
  set(failures "${failures}${failure}\n" PARENT_SCOPE)
endfunction()

expect(sound "" "${sound}" "")
expect(back_edge "src/low/low.cpp|#include \"top/top.h\"" "${sound}"
       "src/low/low.cpp \\(layer low\\) includes \"top/top.h\" of layer top, which low does not depend on")
expect(indented "src/mid/mid.h|#  include \"top/top.h\"" "${sound}"
       "src/mid/mid.h \\(layer mid\\) includes \"top/top.h\" of layer top")
expect(cycle "" "${cyclic}" "layer low depends on itself through the layers it names")
expect(unknown "" "${unknown}" "layer top depends on nowhere, which is no layer")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
