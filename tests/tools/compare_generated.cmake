# Runs PROGRAM with OUTPUT as its argument and fails unless OUTPUT equals COMMITTED byte for byte.
execute_process(COMMAND ${PROGRAM} ${OUTPUT} RESULT_VARIABLE rc ERROR_VARIABLE report)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${rc}):\n${report}")
endif()
message(STATUS "${report}")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED}
  RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is not the output of ${PROGRAM}; regenerate it with the "
    "xcancel_table target and review the change")
endif()
