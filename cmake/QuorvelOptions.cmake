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
# size. Its time goes to the sound server, FFmpeg and SQLite, while its code is the largest part of
# what the idle tray program keeps resident; at -Os it is about half as large. The platform layer
# (JSON reading, HTTP, the audio output) keeps the build type's optimisation.
function(quorvel_optimize_for_size target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Os>)
endfunction()
