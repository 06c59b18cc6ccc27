# The save-state browser benchmark times rewind captures and live thumbnails of the ui library.
target_link_libraries(${target} PRIVATE ui)
