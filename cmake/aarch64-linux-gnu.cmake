# Cross build for Linux arm64 with Debian's cross toolchain; libraries come from the arm64
# multiarch packages in /usr/lib/aarch64-linux-gnu, and tests run under qemu with the multiarch
# runtime (-L /), not the cross toolchain's own sysroot (threads hang there under qemu 7.2).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -cpu max -L /)
# LSE atomics and RCpc loads are part of the target (Apple silicon has both).
set(CMAKE_C_FLAGS_INIT "-march=armv8.4-a")
set(CMAKE_CXX_FLAGS_INIT "-march=armv8.4-a")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,/usr/lib/aarch64-linux-gnu:/lib/aarch64-linux-gnu")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,/usr/lib/aarch64-linux-gnu:/lib/aarch64-linux-gnu")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
