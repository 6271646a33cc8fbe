# tarv-run main-job through the JIT: every step agrees with the native call on both tiers and shows
# the JIT, native and interpreter times side by side. The output is kept in OUTPUT for the test
# command to show.
# -DTARV_RUN= -DOUTPUT= [-DEMULATOR="qemu-aarch64 -cpu max -L /"]
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} ${TARV_RUN} main-job RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(WRITE ${OUTPUT} "${out}${err}")
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "main job: exit status ${rc}")
endif()
string(REPLACE ";" "," lines "${out}")  # the rows are a CMake list
string(REGEX MATCHALL "[^\n]* side by side: JIT [^\n]*" rows "${lines}")
list(LENGTH rows n)
if(NOT n EQUAL 8)  # crc32, adler32, and compress2 and uncompress at three levels
  message(FATAL_ERROR "main job: ${n} side-by-side lines, not 8")
endif()
foreach(row ${rows})
  if(NOT row MATCHES "\\(equal\\), native arm64 [0-9.]+ s, interpreter [0-9.]+ s")
    message(FATAL_ERROR "main job: ${row}")
  endif()
endforeach()
