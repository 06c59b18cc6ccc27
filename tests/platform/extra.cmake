# The terminal tests open pseudo-terminals.
target_link_libraries(${target} PRIVATE util)
