# Guest-code fixtures: x86-64 code built with the host's x86-64 compiler on every host (the
# aarch64 build embeds the same bytes), linked as one flat image based at address 0.
find_program(TARV_X86_CC NAMES x86_64-linux-gnu-gcc gcc REQUIRED)
find_program(TARV_X86_NM NAMES x86_64-linux-gnu-nm nm REQUIRED)
find_program(TARV_X86_OBJCOPY NAMES x86_64-linux-gnu-objcopy objcopy REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TARV_GUEST_CFLAGS -O2 -fPIE -fvisibility=hidden -fno-stack-protector -fcf-protection=none
    -fno-asynchronous-unwind-tables -fno-exceptions -fno-builtin -ffreestanding -mno-red-zone)

# tarv_add_guest(<name> SOURCES <files...> [CFLAGS <flags...>])
# Makes a static library <name> that defines, in C:
#   const unsigned char <name>_image[];  unsigned long <name>_image_size, <name>_mem_size;
#   const TarvGuestSym <name>_syms[];    unsigned long <name>_sym_count;
# (see tests/guest/guest_image.h). Code must be position independent: the image is copied to
# any address before it runs.
function(tarv_add_guest name)
  cmake_parse_arguments(G "" "" "SOURCES;CFLAGS" ${ARGN})
  set(objs)
  foreach(src ${G_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME)
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/guest_${name}/${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/guest_${name}
      COMMAND ${TARV_X86_CC} ${TARV_GUEST_CFLAGS} ${G_CFLAGS} -c ${abs} -o ${obj}
      DEPENDS ${abs} VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/guest_${name}/${name}.elf)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/guest_${name}/${name}_image.c)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${TARV_X86_CC} -nostdlib -nostartfiles -static -Wl,-N -Wl,-Ttext=0
            -Wl,--build-id=none -Wl,--no-warn-rwx-segments -Wl,-e,0 -o ${elf} ${objs}
    DEPENDS ${objs} VERBATIM)
  add_custom_command(OUTPUT ${gen}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/embed_guest.py
            --objcopy ${TARV_X86_OBJCOPY} --nm ${TARV_X86_NM} ${elf} ${name} ${gen}
    DEPENDS ${elf} ${CMAKE_SOURCE_DIR}/cmake/embed_guest.py VERBATIM)
  add_library(${name} STATIC ${gen})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/tests/guest)
  set_target_properties(${name} PROPERTIES TARV_GUEST_ELF ${elf})
endfunction()
