# The file browser benchmark draws with Dear ImGui (no window) over the launcher screens.
if(TARGET launcher_shell)
  target_link_libraries(${target} PRIVATE launcher_shell launcher)
endif()
