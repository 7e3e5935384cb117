# Installation and packages: a .deb on Linux, a .tar.gz of the static
# program (LISTSIFT_STATIC) for any Linux, a .zip for Windows. The version
# is the project's; every document that shows it is made from it.
include(GNUInstallDirs)
set(doc_dir ${PROJECT_SOURCE_DIR}/doc)
set(made_dir ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${made_dir})
set(listsift_contact "listsift developers <dev@listsift.invalid>")
# A program that carries libraries inside itself carries their notices.
if(WIN32 OR LISTSIFT_STATIC)
  include(${CMAKE_CURRENT_LIST_DIR}/notices.cmake)
endif()
# The folders an installation makes are 755 whatever the umask of the one
# who installs or builds a package: CMake makes them with mkdir(), which the
# umask trims, so those missing before the files are copied are set after.
if(WIN32)
  set(install_dirs .)
else()
  set(install_dirs ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DOCDIR}
    ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
install(CODE "set(listsift_install_dirs \"${install_dirs}\")")
install(CODE [[
  set(listsift_made_dirs)
  foreach(dir IN LISTS listsift_install_dirs)
    set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${dir}")
    while(dir AND NOT EXISTS "${dir}")
      list(APPEND listsift_made_dirs "${dir}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
]])

# Read while configuring, so a change to them configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${doc_dir}/changelog ${doc_dir}/description.txt ${PROJECT_SOURCE_DIR}/LICENSE)

# The changelog's newest release must be the one being built.
file(READ ${doc_dir}/changelog newest LIMIT 200)
string(REGEX MATCH "^[^\n]*" newest "${newest}")
if(NOT newest MATCHES "^listsift \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "doc/changelog begins with \"${newest}\", "
    "but the project's version is ${PROJECT_VERSION}: add its entry")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/source_date.cmake)
source_date_epoch(${doc_dir}/changelog source_date)
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${source_date})
string(TIMESTAMP release_date "%Y-%m-%d" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
if(WIN32)
  # The linker writes the time into the program's header.
  set_property(TARGET listsift PROPERTY CXX_LINKER_LAUNCHER
    ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${source_date})
endif()
# CPack stamps every file of a package with SOURCE_DATE_EPOCH when set. A
# .zip holds local times: in UTC, the builder's time zone does not show.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake CONTENT [[
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} @source_date@)
endif()
set(ENV{TZ} UTC0)
]] @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_folders.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_members.cmake
  ${CMAKE_CURRENT_LIST_DIR}/tarball_owner.cmake)

configure_file(${doc_dir}/listsift.1.in ${PROJECT_BINARY_DIR}/listsift.1 @ONLY)

if(WIN32)
  # Text for Windows readers: the manual page rendered as plain ASCII (no
  # overstrikes for bold, underlines or bullets, which Notepad shows as
  # junk), and every text with CR LF line ends.
  find_program(GROFF groff REQUIRED)
  add_custom_command(OUTPUT ${made_dir}/listsift.man.txt
    COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-o -P-u ${PROJECT_BINARY_DIR}/listsift.1
      > ${made_dir}/listsift.man.txt
    DEPENDS ${PROJECT_BINARY_DIR}/listsift.1)
  set(texts)
  set(notice_pairs)
  foreach(notice IN LISTS listsift_notices)
    get_filename_component(name "${notice}" NAME)
    string(REPLACE "." "-" name "${name}")
    list(APPEND notice_pairs "${notice}=${name}.txt")
  endforeach()
  foreach(pair "${made_dir}/listsift.man.txt=listsift.txt"
      "${PROJECT_SOURCE_DIR}/LICENSE=LICENSE.txt" "${doc_dir}/changelog=changelog.txt"
      "${PROJECT_SOURCE_DIR}/README.md=README.md" ${notice_pairs})
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 name)
    add_custom_command(OUTPUT ${made_dir}/${name}
      COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${made_dir}/${name}
        -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
      DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake)
    list(APPEND texts ${made_dir}/${name})
  endforeach()
  add_custom_target(windows_texts ALL DEPENDS ${texts})
  install(TARGETS listsift RUNTIME DESTINATION .)
  install(FILES ${texts} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  endif()
else()
  # Debian's layout, which the .tar.gz keeps too, to be unpacked under a
  # prefix such as /usr/local: the manual page and the changelog compressed
  # with gzip -9n (no name or time inside, so the same sources give the
  # same bytes).
  find_program(GZIP gzip REQUIRED)
  foreach(pair "${PROJECT_BINARY_DIR}/listsift.1=listsift.1.gz"
      "${doc_dir}/changelog=changelog.gz")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 name)
    add_custom_command(OUTPUT ${made_dir}/${name}
      COMMAND ${GZIP} -9n -c ${source} > ${made_dir}/${name}
      DEPENDS ${source})
  endforeach()
  add_custom_target(compressed_docs ALL
    DEPENDS ${made_dir}/listsift.1.gz ${made_dir}/changelog.gz)

  install(TARGETS listsift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped program loses the compiler's name and version too, as
  # Debian's own tools strip it.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/listsift\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
  install(FILES ${made_dir}/listsift.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Where bash-completion loads it from the first time listsift is completed.
  install(FILES ${PROJECT_SOURCE_DIR}/completion/listsift
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  if(LISTSIFT_STATIC)
    # For distributions without the package: the license as it is, and the
    # notices of the libraries linked in.
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${made_dir}/changelog.gz ${listsift_notices}
      DESTINATION ${CMAKE_INSTALL_DOCDIR})
    set(CPACK_GENERATOR TGZ)
    set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
  else()
    # The copyright file in Debian's machine-readable format, its license
    # text taken from LICENSE.
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
    string(FIND "${license_text}" "Permission is hereby granted" start)
    string(SUBSTRING "${license_text}" ${start} -1 license_text)
    string(STRIP "${license_text}" license_text)
    string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
    string(REPLACE "\n" "\n " license_text " ${license_text}")
    configure_file(${doc_dir}/copyright.in ${made_dir}/copyright @ONLY)
    install(FILES ${made_dir}/copyright ${made_dir}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DOCDIR})
    set(CPACK_GENERATOR DEB)
  endif()
endif()
install(CODE [[
  if(listsift_made_dirs)
    file(CHMOD ${listsift_made_dirs} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
]])

set(CPACK_PACKAGE_NAME listsift)
set(CPACK_PACKAGE_VENDOR "listsift developers")
set(CPACK_PACKAGE_CONTACT "${listsift_contact}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make a cleaned copy of an M3U playlist without its missing entries")
# Read here: CPack would escape the file's apostrophes for XML.
file(READ ${doc_dir}/description.txt CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
