# Runs listsift on a playlist and shows the playlist, the cleaned copy, and
# the lines of the entries that were dropped:
#   cmake -DPROGRAM=listsift [-DEMULATOR=wine] -DPLAYLIST=dir/list.m3u
#         -DSAVE_NAME=list-clean.m3u -P example.cmake
# A script rather than shell commands, so that the Windows builds run it too.
cmake_minimum_required(VERSION 3.25)

function(show heading file)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "--- ${heading}: ${file}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${file})
endfunction()

show("The playlist" "${PLAYLIST}")
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "--- listsift ${PLAYLIST} ${SAVE_NAME}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${PLAYLIST} ${SAVE_NAME}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listsift ended with status ${status}")
endif()
get_filename_component(folder "${PLAYLIST}" DIRECTORY)
set(copy "${folder}/${SAVE_NAME}")
show("The copy" "${copy}")

# The copy keeps lines in their order, so walking both at once finds the
# playlist's lines that the copy left out.
file(STRINGS "${PLAYLIST}" read)
file(STRINGS "${copy}" kept)
list(LENGTH kept kept_count)
set(next 0)
set(dropped "")
foreach(line IN LISTS read)
  if(line MATCHES "^[ \t]*$")
    continue()
  endif()
  if(next LESS kept_count)
    list(GET kept ${next} candidate)
    if(line STREQUAL candidate)
      math(EXPR next "${next} + 1")
      continue()
    endif()
  endif()
  string(APPEND dropped "\n${line}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo
  "--- Dropped entries:${dropped}")
