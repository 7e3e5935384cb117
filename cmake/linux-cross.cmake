# Cross-builds the Linux program with Debian's cross compilers and runs what
# it builds under qemu's user-mode emulator. The file that includes this one
# sets listsift_linux_arch to aarch64 or s390x.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${listsift_linux_arch})

# GoogleTest's sources need the C compiler too.
set(CMAKE_C_COMPILER ${listsift_linux_arch}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${listsift_linux_arch}-linux-gnu-g++)

set(listsift_sysroot /usr/${listsift_linux_arch}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${listsift_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests start the program themselves, and the kernel hands it to qemu
# through binfmt_misc; QEMU_LD_PREFIX, inherited by every process the tests
# start, tells each emulator where the target's loader and libraries are.
set(CMAKE_CROSSCOMPILING_EMULATOR
  env QEMU_LD_PREFIX=${listsift_sysroot} qemu-${listsift_linux_arch}-static)
