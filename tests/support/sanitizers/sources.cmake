# Sanitizer suppressions compiled into each test executable itself (the hooks must live there).
target_sources(quorvel_testsupport INTERFACE ${CMAKE_CURRENT_LIST_DIR}/SanitizerSuppressions.cpp)
