# Runs one example program in a fresh directory and compares what it prints
# with the expected output, byte for byte:
#   cmake -DPROGRAM=<program> -DEXPECTED=<file.out> -DWORK=<directory> -P run_example.cmake
# The program gets the directory as its argument; the directory is removed
# afterwards when the run matched.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${PROGRAM} ${WORK} WORKING_DIRECTORY ${WORK}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} ended with ${rc}\n--- stdout\n${out}--- stderr\n${err}")
endif()
if(NOT EXISTS ${EXPECTED})
  message(FATAL_ERROR "${EXPECTED} is missing; the program printed:\n${out}")
endif()
file(READ ${EXPECTED} want)
if(NOT out STREQUAL want)
  message(FATAL_ERROR "${PROGRAM} printed other than ${EXPECTED}\n--- printed\n${out}--- expected\n${want}--- stderr\n${err}")
endif()
file(REMOVE_RECURSE ${WORK})
