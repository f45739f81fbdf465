# One interface target carries the language level, warnings and sanitizers for every target.
add_library(quorvel_options INTERFACE)
target_compile_features(quorvel_options INTERFACE cxx_std_20)
target_compile_options(quorvel_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
target_include_directories(quorvel_options INTERFACE ${PROJECT_SOURCE_DIR})

set(QUORVEL_SANITIZE "" CACHE STRING "Sanitizers to build with: address, thread, undefined, or a comma list")
if(QUORVEL_SANITIZE)
  target_compile_options(quorvel_options INTERFACE -fsanitize=${QUORVEL_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(quorvel_options INTERFACE -fsanitize=${QUORVEL_SANITIZE})
  if(QUORVEL_SANITIZE MATCHES "undefined")
    target_compile_options(quorvel_options INTERFACE -fno-sanitize-recover=undefined)
  endif()
endif()

# Assertions name programming errors; release-type builds define NDEBUG, so the CI builds that run
# every test turn them back on with this.
option(QUORVEL_ASSERTIONS "Keep assert() active whatever the build type" OFF)
if(QUORVEL_ASSERTIONS)
  target_compile_options(quorvel_options INTERFACE -UNDEBUG)
endif()

# Unity batches: most of the build's time is generating the same template code (JSON, GoogleTest,
# cpp-httplib) in file after file; a batch of eight files generates it once. Files whose
# file-scope names clash are built alone (SKIP_UNITY_BUILD_INCLUSION, or ALONE in quorvel_tests).
option(QUORVEL_UNITY "Build every target in unity batches" ON)
if(QUORVEL_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()

# quorvel_optimize_for_size(<target>): the program's own code above the platform layer is built for
# size. Its time goes to the sound server, FFmpeg and SQLite, while its code is a large part of what
# the idle tray program keeps resident: at -Os the program's code is a third smaller than at -O2 and
# the idle program's PSS about 0.6 MB lower, with the same time to first sound. The platform layer
# (JSON reading, HTTP, the audio output) keeps the build type's optimisation.
# QUORVEL_OPTIMIZE_FOR_SIZE is AUTO (the optimised build types only: a distribution's build,
# CMAKE_BUILD_TYPE=None, keeps its own flags), ON or OFF. It is decided per build type when the
# build runs, not when the folder was first configured, and a Debug build never gets -Os.
set(QUORVEL_OPTIMIZE_FOR_SIZE AUTO CACHE STRING "Build the code above the platform layer with -Os: AUTO, ON or OFF")
set_property(CACHE QUORVEL_OPTIMIZE_FOR_SIZE PROPERTY STRINGS AUTO ON OFF)
function(quorvel_optimize_for_size target)
  string(TOUPPER "${QUORVEL_OPTIMIZE_FOR_SIZE}" choice)
  if(choice STREQUAL "AUTO")
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Os>)
  elseif(choice)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Os>)
  endif()
endfunction()

# Installed places. The platform library is the program's and Promenta's own, with no versioned
# interface: it goes to a folder of the program's (lib/quorvel), not to the public library folder.
include(GNUInstallDirs)
set(QUORVEL_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/quorvel)

# quorvel_install_rpath(<target> <installed folder> <library folder>...): the installed target
# finds the libraries of those folders relative to its own place, so a moved prefix still works.
function(quorvel_install_rpath target folder)
  set(paths "")
  cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX})
  foreach(libdir ${ARGN})
    cmake_path(ABSOLUTE_PATH libdir BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX})
    file(RELATIVE_PATH relative ${folder} ${libdir})
    if(relative)
      list(APPEND paths "$ORIGIN/${relative}")
    else()
      list(APPEND paths "$ORIGIN")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${paths}")
endfunction()
