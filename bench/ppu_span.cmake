# The picture-unit benchmark runs a fixture cartridge through the test dispatcher.
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(${target} PRIVATE REZ_FIXTURES_DIR="${CMAKE_BINARY_DIR}/fixtures")
if(TARGET rez_fixtures)
  add_dependencies(${target} rez_fixtures)
endif()
