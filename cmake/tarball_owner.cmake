# Run by CPack after it has made the packages: CMake before 4.3 gives the
# entries of a .tar.gz the user and group of the one who builds it, who would
# then own every file unpacked by root. The archive is made again from the
# same staged files, owned by root, in name order, with the package's time.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.tar\\.gz$")
    continue()
  endif()
  get_filename_component(staged "${CPACK_TEMPORARY_DIRECTORY}" NAME)
  get_filename_component(parent "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
  execute_process(
    COMMAND tar --create --file=- --format=gnu --sort=name --owner=root:0 --group=root:0
      "--mtime=@$ENV{SOURCE_DATE_EPOCH}" --directory=${parent} ${staged}
    COMMAND gzip -9n
    OUTPUT_FILE "${package}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
