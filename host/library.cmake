# The window program's modules call SDL2 (bindings' name tables, the presenter, the shader
# pass looks its OpenGL entry points up through SDL).
find_package(SDL2 REQUIRED)
target_link_libraries(${name} PUBLIC SDL2::SDL2)
# The launcher bridge (ui) on the window path.
if(TARGET ui)
  target_link_libraries(${name} PUBLIC ui)
endif()
# The launcher window where this build has Dear ImGui (without it a start that would open the
# launcher goes on as with SkipLauncher).
if(TARGET launcher_shell)
  target_link_libraries(${name} PUBLIC launcher_shell)
  target_compile_definitions(${name} PRIVATE REZ_HAVE_LAUNCHER=1)
endif()
