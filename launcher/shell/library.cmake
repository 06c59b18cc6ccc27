# The launcher window draws with Dear ImGui over SDL2 and OpenGL; stb_image decodes pictures.
target_link_libraries(${name} PUBLIC rez_imgui)
