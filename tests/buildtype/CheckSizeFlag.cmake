# Configures the probe project in one folder through a series of build types, as a developer
# reconfigures a build folder, and checks after each step whether the compile line has -Os.
# -DROOT=<source tree> -DWORK=<scratch folder>
set(probe ${CMAKE_CURRENT_LIST_DIR}/probe)
file(REMOVE_RECURSE ${WORK})

# Each step: build type | a cache argument ("-" for none) | whether -Os is expected.
set(steps
  "Release|-|yes"
  "Debug|-|no"
  "RelWithDebInfo|-|yes"
  "None|-|no"
  "Debug|-DQUORVEL_OPTIMIZE_FOR_SIZE=ON|no"
  "None|-DQUORVEL_OPTIMIZE_FOR_SIZE=ON|yes"
  "Release|-DQUORVEL_OPTIMIZE_FOR_SIZE=OFF|no")
foreach(step IN LISTS steps)
  string(REPLACE "|" ";" fields "${step}")
  list(GET fields 0 type)
  list(GET fields 1 extra)
  list(GET fields 2 expected)
  set(args -S ${probe} -B ${WORK} -DQUORVEL_ROOT=${ROOT} -DCMAKE_BUILD_TYPE=${type}
           -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
  if(NOT extra STREQUAL "-")
    list(APPEND args ${extra})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "configure ${type} ${extra} failed: ${err}")
  endif()
  file(READ ${WORK}/compile_commands.json commands)
  if(commands MATCHES " -Os( |\")")
    set(found yes)
  else()
    set(found no)
  endif()
  if(NOT found STREQUAL expected)
    message(FATAL_ERROR "${type} ${extra}: -Os ${found}, expected ${expected}")
  endif()
  message(STATUS "${type} ${extra}: -Os ${found}")
endforeach()
message(STATUS "size flag: every build type as expected")
