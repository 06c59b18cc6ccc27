# The window program's modules call SDL2 (bindings' name tables, the presenter, the shader
# pass looks its OpenGL entry points up through SDL).
find_package(SDL2 REQUIRED)
target_link_libraries(${name} PUBLIC SDL2::SDL2)
