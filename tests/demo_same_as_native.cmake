# The demo game converted twice, by the Windows build's artconv.exe (through the emulator that
# runs it, wine) and by the build machine's own artconv: the same standard output, the same
# exit status and the same bytes in every file of the game directory afterwards.
#   cmake -DEMULATOR=<list> -DDEMO_GAME=<demo_game.exe> -DARTCONV=<artconv.exe>
#         -DNATIVE=<artconv> -DWORK=<scratch directory> -P demo_same_as_native.cmake
foreach(var EMULATOR DEMO_GAME ARTCONV NATIVE WORK)
  if(NOT ${var})
    message(FATAL_ERROR "demo_same_as_native.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS ${NATIVE})
  message("SKIPPED: no native artconv at ${NATIVE} (build the dev preset first)")
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/windows ${WORK}/native)
execute_process(COMMAND ${EMULATOR} ${DEMO_GAME} ${WORK}/windows RESULT_VARIABLE rc
                OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "demo_game failed (${rc})")
endif()
file(GLOB game RELATIVE ${WORK}/windows ${WORK}/windows/*)
foreach(name IN LISTS game)
  file(COPY ${WORK}/windows/${name} DESTINATION ${WORK}/native)
endforeach()

execute_process(COMMAND ${EMULATOR} ${ARTCONV} WORKING_DIRECTORY ${WORK}/windows
                RESULT_VARIABLE windows_rc OUTPUT_FILE ${WORK}/windows.txt)
execute_process(COMMAND ${NATIVE} WORKING_DIRECTORY ${WORK}/native
                RESULT_VARIABLE native_rc OUTPUT_FILE ${WORK}/native.txt)
if(NOT windows_rc STREQUAL native_rc)
  message(FATAL_ERROR "artconv.exe exited with ${windows_rc}, artconv with ${native_rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/windows.txt
                        ${WORK}/native.txt RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "artconv.exe printed otherwise than artconv: ${WORK}/windows.txt, "
                      "${WORK}/native.txt")
endif()

file(GLOB windows_files RELATIVE ${WORK}/windows ${WORK}/windows/*)
file(GLOB native_files RELATIVE ${WORK}/native ${WORK}/native/*)
if(NOT windows_files STREQUAL native_files)
  message(FATAL_ERROR "the two runs left other files: ${windows_files} / ${native_files}")
endif()
list(LENGTH windows_files count)
foreach(name IN LISTS windows_files)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/windows/${name}
                          ${WORK}/native/${name} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${name} differs between the two runs")
  endif()
endforeach()
message(STATUS "artconv.exe and artconv: the same output and the same ${count} files")
file(REMOVE_RECURSE ${WORK})
