# Linux on IBM Z (s390x), big-endian, tested under qemu.
set(listsift_linux_arch s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
