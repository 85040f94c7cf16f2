# Fails unless the plug-in's dynamic symbol table defines exactly its four exports.
# Usage: cmake -DNM=<nm> -DPLUGIN=<path> -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${PLUGIN} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" lines "${table}")
set(names)
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected CreateTIEKOVIRTCClientExKOVRTCClientP2PImpl
  KOVSysTSCreateKOVIRTCClientExKOVRTCClientP2PImpl ORVANE_ZUL2_INTERNAL_KOVRTCP2PImpl
  fctKOVSysTSCreateKOVRTCClientP2PImpl)
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "dynamic symbols of the plug-in: ${names}")
endif()
message(STATUS "exports: ${names}")
