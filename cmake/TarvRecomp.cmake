# Building recompiled C: the flags every object of a recompiled library gets, and two helpers.
# Generated code must compute each floating-point operation with its own rounding (no fused
# multiply-add, no fast-math) and export nothing but zo_recomp_init.
set(TARV_RECOMP_CFLAGS -std=gnu11 -fPIC -fvisibility=hidden -ffp-contract=off -fno-strict-aliasing)
if(TARV_HOST_ARM64)
  list(APPEND TARV_RECOMP_CFLAGS -march=armv8.4-a)
endif()
set(TARV_RECOMP_PROJECT ${CMAKE_CURRENT_LIST_DIR}/recompiled)
# The level of the libraries that ship (tarv-e2e, bench/recomp, cmake/recompiled's default) and of
# the one real library the tests build at that level (zlib). At -O2 gcc turns the vector
# templates' lane loops into host vector instructions; at -O1 they stay scalar loops over stack
# copies of the 32-byte register values, whose narrow stores the wide reloads cannot forward
# from. It costs about 40 % more compile time, so the other test libraries and the per-form
# objects stay at -O1.
set(TARV_RECOMP_PRODUCT_OPT -O2)

# tarv_recomp_object(OUTPUT <object> SOURCE <c file> COMPILER <cc> [OPT <level>] [DEFINES <d...>])
# One generated C file compiled outside the project's own flags (no sanitizers, no warnings
# about the templates' style).
function(tarv_recomp_object)
  cmake_parse_arguments(R "" "OUTPUT;SOURCE;COMPILER;OPT" "DEFINES;DEPENDS" ${ARGN})
  if(NOT R_OPT)
    set(R_OPT -O1)
  endif()
  set(defines)
  foreach(d ${R_DEFINES})
    list(APPEND defines -D${d})
  endforeach()
  add_custom_command(OUTPUT ${R_OUTPUT}
    COMMAND ${R_COMPILER} ${TARV_RECOMP_CFLAGS} ${R_OPT} -I${CMAKE_SOURCE_DIR} ${defines} -c ${R_SOURCE} -o ${R_OUTPUT}
    DEPENDS ${R_SOURCE} ${CMAKE_SOURCE_DIR}/recomp/rc.h ${R_DEPENDS}
    COMMENT "Compiling recompiled C ${R_SOURCE}" VERBATIM)
endfunction()

# tarv_recompiled_library(OUTPUT <lib.so> SOURCES_DIR <dir> BUILD_DIR <dir> [OPT <level>]
#                         [COMPILER <cc>] DEPENDS <...>)
# Builds every *.c the recompiler wrote into SOURCES_DIR as one shared library, through the
# standalone project in cmake/recompiled (Ninja, an object per file, largest files first), with
# the project's C compiler unless COMPILER names another.
function(tarv_recompiled_library)
  cmake_parse_arguments(R "" "OUTPUT;SOURCES_DIR;BUILD_DIR;OPT;COMPILER" "DEPENDS" ${ARGN})
  if(NOT R_OPT)
    set(R_OPT -O1)
  endif()
  if(NOT R_COMPILER)
    set(R_COMPILER ${CMAKE_C_COMPILER})
  endif()
  set(launcher)
  if(CMAKE_C_COMPILER_LAUNCHER)
    set(launcher -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER})
  endif()
  string(REPLACE ";" " " flags "${TARV_RECOMP_CFLAGS} ${R_OPT}")
  add_custom_command(OUTPUT ${R_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -S ${TARV_RECOMP_PROJECT} -B ${R_BUILD_DIR} -G Ninja
            -DCMAKE_C_COMPILER=${R_COMPILER} ${launcher}
            -DTARV_RC_SOURCES_DIR=${R_SOURCES_DIR} -DTARV_RC_INCLUDE_DIR=${CMAKE_SOURCE_DIR}
            -DTARV_RC_FLAGS=${flags} -DTARV_RC_OUTPUT=${R_OUTPUT}
    COMMAND ${CMAKE_COMMAND} --build ${R_BUILD_DIR}
    DEPENDS ${R_DEPENDS} ${CMAKE_SOURCE_DIR}/recomp/rc.h ${TARV_RECOMP_PROJECT}/CMakeLists.txt
    COMMENT "Building the recompiled library ${R_OUTPUT}" VERBATIM)
endfunction()
