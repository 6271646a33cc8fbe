# The recompiled vector forms built for arm64 round every product on its own: no fused
# multiply-add or multiply-subtract instruction appears, scalar or vector.
# -DOBJDUMP= -DOBJECT=
execute_process(COMMAND ${OBJDUMP} -d ${OBJECT} OUTPUT_VARIABLE code RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${OBJECT}")
endif()
if(NOT code MATCHES "\tfmul\t")
  message(FATAL_ERROR "no fmul in ${OBJECT}: not the vector forms")
endif()
foreach(form fmadd fmsub fnmadd fnmsub fmla fmls)
  if(code MATCHES "\t${form}\t")
    message(FATAL_ERROR "${form} in the arm64 build of the recompiled vector forms: products are fused")
  endif()
endforeach()
