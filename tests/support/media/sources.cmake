target_sources(quorvel_testsupport PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MediaMaker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PcmAnalysis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ToneStreams.cpp)
