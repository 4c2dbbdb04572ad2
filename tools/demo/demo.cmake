# The demo, run by the `demo` target: a fresh game directory, artconv over it, and a contact
# sheet of the pictures before and after the conversion.
#   cmake -DDEMO_DIR=... -DDEMO_GAME=... -DARTCONV=... -DRESTOOL=... -DPICTURE_NAMES=...
#         -P demo.cmake
foreach(var DEMO_DIR DEMO_GAME ARTCONV RESTOOL PICTURE_NAMES)
  if(NOT ${var})
    message(FATAL_ERROR "demo.cmake needs -D${var}=...")
  endif()
endforeach()

set(game ${DEMO_DIR}/game)
file(REMOVE_RECURSE ${game})
file(REMOVE ${DEMO_DIR}/before.png ${DEMO_DIR}/after.png ${DEMO_DIR}/artconv.txt)
file(REMOVE_RECURSE ${DEMO_DIR}/gallery)
file(MAKE_DIRECTORY ${game})

execute_process(COMMAND ${DEMO_GAME} ${game} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "demo_game failed (${rc})")
endif()

# The names artconv converts, in its order: the list the driver's picture_names is made from.
file(STRINGS ${PICTURE_NAMES} names)

# Before: every name as artconv finds it, through the four packs first. A missing name makes
# restool exit with 1; that is what the demo shows, so only a crash stops it.
execute_process(COMMAND ${RESTOOL} png --sheet ${DEMO_DIR}/before.png
                        --title "demo/game before artconv: packs and loose files, as stored"
                        --pack disk1.res --pack disk2.res --pack disk3.res --pack disk4.res
                        ${names}
                WORKING_DIRECTORY ${game} RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc MATCHES "^[01]$")
  message(FATAL_ERROR "restool png failed (${rc})")
endif()

# The gallery of the game as artconv will find it: written beside the game, before artconv
# converts the game in place.
execute_process(COMMAND ${RESTOOL} gallery ${game} -o ${DEMO_DIR}/gallery RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "restool gallery failed (${rc})")
endif()

message(STATUS "Running artconv in ${game}")
execute_process(COMMAND ${ARTCONV} WORKING_DIRECTORY ${game} RESULT_VARIABLE rc
                OUTPUT_FILE ${DEMO_DIR}/artconv.txt)
# Shown as it is: the backspaces of the spinner need a terminal.
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${DEMO_DIR}/artconv.txt)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "artconv failed (${rc})")
endif()

# After: the IFF files artconv wrote, read back as loose files only.
execute_process(COMMAND ${RESTOOL} png --sheet ${DEMO_DIR}/after.png
                        --title "demo/game after artconv: the ILBM files it wrote (display mode 0)"
                        ${names}
                WORKING_DIRECTORY ${game} RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc MATCHES "^[01]$")
  message(FATAL_ERROR "restool png failed (${rc})")
endif()

message("
The demo game is in      ${game}
artconv's output is in   ${DEMO_DIR}/artconv.txt
Before the conversion:   ${DEMO_DIR}/before.png
After the conversion:    ${DEMO_DIR}/after.png
The gallery, a web page: ${DEMO_DIR}/gallery/index.html")
