# The identification benchmark stands on the launcher library.
target_link_libraries(${target} PRIVATE launcher)
