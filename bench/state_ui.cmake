# The save-state browser benchmark times rewind captures and live thumbnails of the ui library;
# with the stand-in cartridge built it also times captures of the real machine's state.
target_link_libraries(${target} PRIVATE ui)
if(REZ_STANDIN_ROM)
  target_compile_definitions(${target} PRIVATE REZ_STANDIN_ROM="${REZ_STANDIN_ROM}")
endif()
