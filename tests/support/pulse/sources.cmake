# Private sound server for tests and recording of its sinks' monitors (pulseaudio, pactl, parec).
target_sources(quorvel_testsupport PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PulseDaemon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SinkCapture.cpp)
