# Runs the x87 tests that consult the real CPU with TARV_X87_RECORD set, so that every input they
# give it is recorded with its result in OUT. A failing test does not stop the recording (its own
# CTest run reports it); an empty recording does.
file(REMOVE ${OUT} ${OUT}.half)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TARV_X87_RECORD=${OUT} ${TEST}
                        --gtest_filter=Members/X87AgainstCpu.*:Table/X87Deviation.*:Members/X87Transcendental.*:ScalarHalf.MatchesTheCpu*
                OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE result)
if(NOT EXISTS ${OUT})
  message(FATAL_ERROR "recording the x87 results failed (${result})")
endif()
file(SIZE ${OUT} size)
if(size EQUAL 0)
  message(FATAL_ERROR "recording the x87 results failed: nothing recorded (${result})")
endif()
