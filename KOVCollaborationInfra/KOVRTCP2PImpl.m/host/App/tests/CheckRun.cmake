# Runs PROGRAM as the case file CASE (written by kov_host_run) says, in WORK_DIR, and fails
# unless the exit status is RUN_EXIT, every RUN_STDOUT / RUN_STDERR regular expression matches
# the respective output and the path RUN_GONE captures from stdout no longer exists. Standard
# input is RUN_INPUT, or empty: never the terminal ctest may run in, which would make the
# program wait for a person.
include(${CASE})
# The defaults of the storage directory point into the run's own directory, never at the
# home of whoever runs the tests.
foreach(variable KOVRTC_PLUGIN KOVRTC_TRACE KOVRTC_PREFERENCES_DIR XDG_STATE_HOME XDG_CONFIG_HOME)
  unset(ENV{${variable}})
endforeach()
set(ENV{HOME} ${WORK_DIR})
foreach(assignment IN LISTS RUN_ENV)
  string(FIND "${assignment}" "=" equals)
  string(SUBSTRING "${assignment}" 0 ${equals} name)
  math(EXPR value_start "${equals} + 1")
  string(SUBSTRING "${assignment}" ${value_start} -1 value)
  set(ENV{${name}} "${value}")
endforeach()
# A fresh working directory, so that nothing an earlier test run left behind is read.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(input_file ${WORK_DIR}.input)
file(WRITE ${input_file} "${RUN_INPUT}")

if(RUN_FIRST)
  execute_process(COMMAND ${PROGRAM} ${RUN_FIRST} WORKING_DIRECTORY ${WORK_DIR}
    INPUT_FILE ${input_file} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "first run ${PROGRAM} ${RUN_FIRST}: exit status ${status}\n"
                        "--- stdout:\n${out}--- stderr:\n${err}")
  endif()
endif()

execute_process(COMMAND ${PROGRAM} ${RUN_ARGS} WORKING_DIRECTORY ${WORK_DIR}
  INPUT_FILE ${input_file} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)

set(problems "")
if(NOT "${status}" STREQUAL "${RUN_EXIT}")
  string(APPEND problems "exit status ${status}, expected ${RUN_EXIT}\n")
endif()
foreach(pattern IN LISTS RUN_STDOUT)
  if(NOT out MATCHES "${pattern}")
    string(APPEND problems "stdout does not match:\n${pattern}\n")
  endif()
endforeach()
foreach(pattern IN LISTS RUN_STDERR)
  if(NOT err MATCHES "${pattern}")
    string(APPEND problems "stderr does not match:\n${pattern}\n")
  endif()
endforeach()
if(RUN_GONE)
  if(NOT out MATCHES "${RUN_GONE}" OR CMAKE_MATCH_1 STREQUAL "")
    string(APPEND problems "stdout names no path to check: ${RUN_GONE}\n")
  elseif(EXISTS "${CMAKE_MATCH_1}")
    string(APPEND problems "${CMAKE_MATCH_1} still exists after the run\n")
  endif()
endif()
if(problems)
  message(FATAL_ERROR "${PROGRAM} ${RUN_ARGS}\n${problems}--- stdout:\n${out}--- stderr:\n${err}")
endif()
