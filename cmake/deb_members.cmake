# Run by CPack after it has made the packages: CPack gives the members of a
# .deb (debian-binary, control.tar.gz, data.tar.gz) the modes of the files
# it wrote them from, which the umask trims; dpkg-deb writes 100644 for
# each. The mode is an 8-byte field of each 60-byte ar member header.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" size)
  set(offset 8)
  while(offset LESS size)
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT mode STREQUAL "100644  ")
      math(EXPR mode_at "${offset} + 40")
      execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "100644  "
        COMMAND dd "of=${package}" bs=1 seek=${mode_at} conv=notrunc status=none
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
