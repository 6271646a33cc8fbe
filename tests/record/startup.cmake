# The recorder armed from the environment at start-up: tarv-run calls crc32_z once with ZO_RECORD
# naming it (the offset and size that tarv-run exports lists), and the record replays. Under qemu
# the two tarv-run processes lay out their memory alike, so the record may name memory that the
# replaying process already uses: then it must be counted as not replayable, never as failed.
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE ${DIR})
execute_process(COMMAND ${emulator} ${RUN} exports ${LIB} OUTPUT_VARIABLE exports RESULT_VARIABLE status)
if(NOT exports MATCHES "(0x[0-9a-f]+)\tfunc\t([0-9]+)\tcrc32_z\n")
  message(FATAL_ERROR "crc32_z is not among the exports (status ${status})")
endif()
set(offset ${CMAKE_MATCH_1})
execute_process(COMMAND ${CMAKE_COMMAND} -E env ZO_RECORD=${offset}:${CMAKE_MATCH_2} ZO_RECORD_DIR=${DIR}
                ${emulator} ${RUN} call ${LIB} crc32_z 0 s:recorded 8
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out MATCHES "^(CPU: [^\n]*\n)?rax=0x")
  message(FATAL_ERROR "the recorded call failed (status ${status}): ${out}${err}")
endif()
execute_process(COMMAND ${emulator} ${RUN} --replay ${LIB} ${DIR}/${offset}.rec OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
message(STATUS "${out}${err}")
if(NOT status EQUAL 0 OR NOT (out MATCHES ": 1 records: 1 replayed, 0 not replayable, 0 not usable, 0 failed\n$" OR
   (out MATCHES "not replayable: the memory at 0x[0-9a-f]+ is in use in this process\n" AND
    out MATCHES ": 1 records: 0 replayed, 1 not replayable, 0 not usable, 0 failed\n$")))
  message(FATAL_ERROR "the record of the start-up run did not replay (status ${status})")
endif()
