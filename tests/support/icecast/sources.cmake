target_sources(quorvel_testsupport PRIVATE ${CMAKE_CURRENT_LIST_DIR}/IcecastServer.cpp)
