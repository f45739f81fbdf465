# Fake web services (catalogue, charts, podcasts) answering from tests/fixtures/services.
find_package(ZLIB REQUIRED)
target_sources(quorvel_testsupport PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FakeServices.cpp)
target_link_libraries(quorvel_testsupport PUBLIC ZLIB::ZLIB)
target_compile_definitions(quorvel_testsupport PRIVATE
  QUORVEL_SERVICES_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures/services")
