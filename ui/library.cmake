# The in-game overlays take SDL2 events and make thumbnail textures (the rewind history's
# snapshot ring and the thumbnails' SHA-1 are the platform's).
# With Dear ImGui (and its SDL_Renderer backend) the drawing sources of ui/imgui join the
# library; without it the overlays start without drawing (rez_ui_init reports it).
find_package(SDL2 REQUIRED)
target_link_libraries(${name} PUBLIC SDL2::SDL2)
if(TARGET rez_imgui_sdlrenderer)
  file(GLOB ui_imgui_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/imgui/*.cpp)
  target_sources(${name} PRIVATE ${ui_imgui_sources})
  target_link_libraries(${name} PUBLIC rez_imgui_sdlrenderer)
  target_compile_definitions(${name} PUBLIC REZ_UI_HAVE_IMGUI=1)
endif()
