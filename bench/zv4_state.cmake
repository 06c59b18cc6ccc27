# The state benchmark boots the game fixture in process (the game library, its translated
# image and the tests' frame runner).
if(TARGET rez_image_zv4 AND TARGET game AND TARGET host)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # The game library comes first, ahead of the runtime's default (empty) extras table.
  set_property(TARGET ${target} PROPERTY LINK_LIBRARIES rez_image_zv4 "$<LINK_LIBRARY:WHOLE_ARCHIVE,game>"
               host test_runner_runtime machine runtime platform diagnostics)
  target_compile_definitions(${target} PRIVATE ZV4_ROM="${REZ_ZV4_ROM}")
endif()
