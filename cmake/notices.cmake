# The license notices of the libraries linked into a program that carries
# them inside itself: the static Linux program (glibc, libstdc++ and libgcc,
# utf8proc) and the Windows program (libstdc++ and libgcc, the MinGW-w64
# runtime). Each notice is the copyright file of the Debian package that
# holds the library the linker takes, found when the build is configured, so
# that a package always carries the notices of what it was built from; the
# license texts those files refer to come from base-files. Sets
# listsift_notices (the files, in made_dir/notices, NOTICE first).

set(notices_dir ${made_dir}/notices)
file(MAKE_DIRECTORY ${notices_dir})
set(listsift_notices)

# The file a library name resolves to for the compiler in use.
function(listsift_library_file library out)
  if(IS_ABSOLUTE "${library}")
    set(path "${library}")
  elseif(library STREQUAL "libgcc.a")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  else()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${library}: the compiler does not find it, so its notice cannot be packed")
  endif()
  file(REAL_PATH "${path}" path)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Copies the copyright file of the package that holds LIBRARY to
# notices/copyright.LABEL, and records the package's source and version.
function(listsift_notice label library)
  listsift_library_file("${library}" path)
  execute_process(COMMAND dpkg-query -S "${path}" OUTPUT_VARIABLE owner
    RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${path}: no Debian package holds it, so its license notice "
      "cannot be packed; build the packages on Debian or Ubuntu")
  endif()
  string(REGEX REPLACE ": /.*" "" package "${owner}")
  string(REGEX REPLACE ":.*" "" name "${package}")
  # dpkg-cross's packages (libutf8proc-dev-arm64-cross) keep no copyright
  # file; the package they were made from holds the same one.
  set(copyright /usr/share/doc/${name}/copyright)
  if(NOT EXISTS ${copyright})
    string(REGEX REPLACE "-[a-z0-9]+-cross$" "" native "${name}")
    set(copyright /usr/share/doc/${native}/copyright)
  endif()
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "${package} (which holds ${path}) has no copyright file")
  endif()
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version}" "${package}"
    OUTPUT_VARIABLE source COMMAND_ERROR_IS_FATAL ANY)
  string(MAKE_C_IDENTIFIER "${label}" id)
  set(listsift_${id}_source "${source}" PARENT_SCOPE)
  configure_file(${copyright} ${notices_dir}/copyright.${label} COPYONLY)
  set(listsift_notices ${listsift_notices} ${notices_dir}/copyright.${label} PARENT_SCOPE)
  # A package upgraded configures again, and so picks up its notice.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS /var/lib/dpkg/status)
endfunction()

function(listsift_license_text name)
  configure_file(/usr/share/common-licenses/${name} ${notices_dir}/${name} COPYONLY)
  set(listsift_notices ${listsift_notices} ${notices_dir}/${name} PARENT_SCOPE)
endfunction()

if(WIN32)
  set(listsift_arch ${CMAKE_SYSTEM_PROCESSOR})
  listsift_notice(gcc libstdc++.a)
  listsift_notice(mingw-w64 libwinpthread.a)
  listsift_license_text(GPL-3)
  configure_file(${doc_dir}/NOTICE-windows.in ${notices_dir}/NOTICE @ONLY)
else()
  set(listsift_arch ${CMAKE_SYSTEM_PROCESSOR})
  listsift_notice(glibc libc.a)
  listsift_notice(gcc libstdc++.a)
  listsift_notice(utf8proc ${UTF8PROC_LIBRARY})
  listsift_license_text(LGPL-2.1)
  listsift_license_text(GPL-3)
  configure_file(${doc_dir}/NOTICE-linux.in ${notices_dir}/NOTICE @ONLY)
endif()
list(PREPEND listsift_notices ${notices_dir}/NOTICE)
