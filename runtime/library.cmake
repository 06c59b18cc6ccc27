# The runtime reaches the translated image through the symbols of runtime/game_rez.h. By default
# it links the empty image (interpreter-only host). A program that carries a translated image
# adds that image's objects itself (sources or an OBJECT library, never a STATIC library): its
# definitions then come first and the empty image is never taken from its archive.
add_library(rez_image_none STATIC ${CMAKE_SOURCE_DIR}/runtime/image_none/game_rez_none.cpp)
target_include_directories(rez_image_none PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(${name} PUBLIC rez_image_none)
