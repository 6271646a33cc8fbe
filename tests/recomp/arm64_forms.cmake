# The recompiled instruction forms built for arm64 use the ordered and atomic instructions the
# guest's memory model needs: acquire loads, release stores, barriers and the LSE atomics.
# -DOBJDUMP= -DOBJECT=
execute_process(COMMAND ${OBJDUMP} -d ${OBJECT} OUTPUT_VARIABLE code RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${OBJECT}")
endif()
foreach(form ldapr ldaprb ldaprh stlr stlrb stlrh "dmb\tish" "dmb\tishld" casal casalb casalh caspal swpal swpalb swpalh)
  if(NOT code MATCHES "\t${form}[\t\n]")
    message(FATAL_ERROR "no ${form} in the arm64 build of the recompiled forms")
  endif()
endforeach()
