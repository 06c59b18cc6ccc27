# The owner-file benchmark runs the NES mod runtime's check.
target_link_libraries(${target} PRIVATE mods)
