# The window program's modules call SDL2 (bindings' name tables, the presenter, the shader
# pass looks its OpenGL entry points up through SDL).
find_package(SDL2 REQUIRED)
target_link_libraries(${name} PUBLIC SDL2::SDL2)
# The launcher bridge (ui) on the window path.
if(TARGET ui)
  target_link_libraries(${name} PUBLIC ui)
endif()
