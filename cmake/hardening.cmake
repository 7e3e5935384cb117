# The hardening Debian builds its packages with: stack protector, fortified
# libc calls, a read-only relocation table bound at start-up, and a
# position-independent program. The sanitizer builds do without: fortified
# calls hide overflows from AddressSanitizer. Windows builds do without too:
# the MinGW runtime has no fortified calls, and its linker no RELRO.
if(NOT WIN32 AND NOT LISTSIFT_SANITIZE AND NOT LISTSIFT_FUZZ)
  add_compile_options(-fstack-protector-strong)
  # Fortified calls need the optimizer; -U first, so that a compiler that
  # already defines the macro (Ubuntu's gcc) gives no redefinition warning.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
if(NOT WIN32)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
