# The staged executable on a machine without a sound device: SDL pointed at a driver that cannot
# start (as on a VM, a remote X session or a container with a display) runs the engine silent, with
# one line saying so, through the sample map to a clean quit. A device the driver lists that will
# not open (SDL's "disk" device with an output file it cannot make) stands for one another program
# holds: the start fails, as the sound manager does when its device is in use.
# -DEXE=<quillmere> -DDIR=<staged tree>

include(${CMAKE_CURRENT_LIST_DIR}/run_engine.cmake)

# No device: status 0, the map loads, one line that sound is off and nothing of the failure.
run_engine(silent ${DIR} "SDL_AUDIODRIVER=quillmere_no_such_driver"
  "con_devconsole 1 ';' map demo ';' play demo/key ';' quit")
if(NOT silent_rc STREQUAL "0")
  message(FATAL_ERROR "without a sound device the engine ended with ${silent_rc}:\n${silent_all}")
endif()
string(REGEX MATCHALL "sound is off" lines "${silent_all}")
list(LENGTH lines count)
if(NOT count EQUAL 1 OR NOT silent_all MATCHES "WARNING: no sound device \\([^\n]*quillmere_no_such_driver")
  message(FATAL_ERROR "without a sound device: not one line that sound is off (${count}):\n${silent_all}")
endif()
if(silent_all MATCHES "Sound System in Use" OR silent_all MATCHES "failed to initialize sound manager"
   OR NOT silent_all MATCHES "player start")
  message(FATAL_ERROR "without a sound device the engine did not run the map:\n${silent_all}")
endif()

# The same with the console echo off: the one line still reaches the terminal.
run_engine(quiet ${DIR} "SDL_AUDIODRIVER=quillmere_no_such_driver" "map demo ';' quit")
string(REGEX MATCHALL "sound is off" lines "${quiet_all}")
list(LENGTH lines count)
if(NOT quiet_rc STREQUAL "0" OR NOT count EQUAL 1)
  message(FATAL_ERROR "without a sound device and the echo off (${quiet_rc}, ${count} lines):\n${quiet_all}")
endif()

# A listed device that refuses: the "in use" failure, a non-zero status, no silent run.
run_engine(busy ${DIR} "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/nonexistent-quillmere-folder/out.raw" "quit")
if(busy_all MATCHES "Audio target 'disk' not available")
  message(STATUS "this SDL has no disk driver: the busy device is not checked")
elseif(busy_rc STREQUAL "0" OR NOT busy_all MATCHES "Sound System in Use" OR busy_all MATCHES "sound is off")
  message(FATAL_ERROR "a device that will not open (${busy_rc}):\n${busy_all}")
endif()
