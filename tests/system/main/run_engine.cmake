# run_engine(<name> <folder> <environment> <arguments>): the staged executable EXE run in <folder>
# with a shell-quoted argument text (a lone ";", a statement separator for the engine, cannot
# travel through a CMake list) and the environment assignments before it ("" for none). Sets
# <name>_rc, <name>_out (standard output), <name>_err (standard error) and <name>_all (both).
function(run_engine name directory environment arguments)
  execute_process(
    COMMAND sh -c "${environment} exec '${EXE}' ${arguments}"
    WORKING_DIRECTORY ${directory}
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 120)
  set(${name}_rc "${rc}" PARENT_SCOPE)
  set(${name}_out "${out}" PARENT_SCOPE)
  set(${name}_err "${err}" PARENT_SCOPE)
  set(${name}_all "${out}${err}" PARENT_SCOPE)
endfunction()
