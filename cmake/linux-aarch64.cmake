# Linux on 64-bit ARM (aarch64), tested under qemu.
set(listsift_linux_arch aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
