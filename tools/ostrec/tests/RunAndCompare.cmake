# Runs the ostrec tool with ARGS and compares its standard output with the golden file GOLDEN; a
# differing output is kept in OUTPUT_DIR (the build tree), never beside the sources. A cross
# build's tool runs through EMULATOR (empty for a native build).
# What changes with the library's sources is masked: addresses, and the source lines in the
# library's log prefixes. Thread ids are the host platform's stable numbers.
# With the environment variable OSTREC_UPDATE_GOLDEN=1 the golden file is rewritten instead.
execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGS} OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ostrec ${ARGS} failed with status ${status}:\n${errors}")
endif()
string(REGEX REPLACE "0x[0-9a-f]+" "0x<address>" output "${output}")
string(REGEX REPLACE "<[0-9]+>: ([A-Za-z_]+)\\.(cpp|h):[0-9]+" "<line>: \\1.\\2:<line>" output "${output}")
if("$ENV{OSTREC_UPDATE_GOLDEN}" STREQUAL "1")
  file(WRITE ${GOLDEN} "${output}")
  message(STATUS "wrote ${GOLDEN}")
  return()
endif()
file(READ ${GOLDEN} expected)
if(NOT output STREQUAL expected)
  get_filename_component(name ${GOLDEN} NAME_WE)
  set(actual_file ${OUTPUT_DIR}/ostrec-golden-${name}.actual.txt)
  file(WRITE ${actual_file} "${output}")
  execute_process(COMMAND diff -u ${GOLDEN} ${actual_file})
  message(FATAL_ERROR "ostrec ${ARGS}: output differs from ${GOLDEN} (actual output in ${actual_file})")
endif()
