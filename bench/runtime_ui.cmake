# The runtime UI benchmark draws menus and filters pictures of the ui library.
target_link_libraries(${target} PRIVATE ui)
