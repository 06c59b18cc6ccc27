# The default-run benchmark runs the host's own entry over the stand-in with its translated image.
if(TARGET rez_image_standin AND TARGET host)
  target_compile_definitions(${target} PRIVATE REZ_STANDIN_ROM="${REZ_STANDIN_ROM}")
  # The image's objects come first, so the runtime's empty image is never taken.
  target_link_libraries(${target} PRIVATE rez_image_standin host)
  add_dependencies(${target} rez_standin_rom)
else()
  set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
