# The launcher names keys through SDL2's scancode table (no SDL_Init in the model).
find_package(SDL2 REQUIRED)
target_link_libraries(${name} PUBLIC SDL2::SDL2)
