# Regenerate the reference page into the build tree and compare it with the
# committed doc/reference.md.
execute_process(COMMAND ${GENERATOR} ${INCLUDE_DIR} ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kivaro-reference failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED}
                RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "doc/reference.md is out of date: run "
                      "`cmake --build build --target reference` and commit doc/reference.md "
                      "(the current page is ${OUTPUT})")
endif()
