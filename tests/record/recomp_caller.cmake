# A target called from recompiled code is recorded: with the recorder armed on crc32_z and zlib's
# recompiled library loaded, crc32 (recompiled; it tail-jumps to crc32_z) reaches the recorder,
# because the library leaves crc32_z unregistered, and crc32_z's record replays.
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE ${DIR})
execute_process(COMMAND ${emulator} ${RUN} exports ${LIB} OUTPUT_VARIABLE exports RESULT_VARIABLE status)
if(NOT exports MATCHES "(0x[0-9a-f]+)\tfunc\t([0-9]+)\tcrc32_z\n")
  message(FATAL_ERROR "crc32_z is not among the exports (status ${status})")
endif()
set(offset ${CMAKE_MATCH_1})
execute_process(COMMAND ${CMAKE_COMMAND} -E env ZO_RECORD=${offset}:${CMAKE_MATCH_2} ZO_RECORD_DIR=${DIR}
                ZO_RECOMP_LIB=${RECOMP_LIB} ${emulator} ${RUN} call ${LIB} crc32 0 s:recorded 8
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out MATCHES "Recompiled: ([0-9]+) of ([0-9]+) game functions replaced")
  message(FATAL_ERROR "the call through recompiled code failed (status ${status}): ${out}${err}")
endif()
math(EXPR all_but_one "${CMAKE_MATCH_2} - 1")
if(NOT CMAKE_MATCH_1 EQUAL all_but_one)
  message(FATAL_ERROR "the recorder's target was not the one function left out: ${out}")
endif()
execute_process(COMMAND ${emulator} ${RUN} --replay ${LIB} ${DIR}/${offset}.rec OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULT_VARIABLE status)
message(STATUS "${out}${err}")
if(NOT status EQUAL 0 OR NOT out MATCHES ": 1 records: ")
  message(FATAL_ERROR "crc32_z called from recompiled code left no record (status ${status})")
endif()
