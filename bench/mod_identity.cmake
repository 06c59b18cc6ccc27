# The mod-set identity benchmark runs the NES mod runtime's digests.
target_link_libraries(${target} PRIVATE mods)
