# stb_image decodes the rival character's sheets (header-only; a cross build reaches the build
# host's package through the folder that holds nothing else of the host's headers).
if(REZ_HOST_HEADERS)
  target_include_directories(${name} SYSTEM PRIVATE ${REZ_HOST_HEADERS})
endif()
# The rival character's sheets (game/art) are embedded as byte arrays.
set(zv4_art_source ${CMAKE_BINARY_DIR}/generated/zv4_brak_art.cpp)
add_custom_command(
  OUTPUT ${zv4_art_source}
  COMMAND ${CMAKE_COMMAND} -DSHEET=${CMAKE_SOURCE_DIR}/game/art/brakka.png
          -DJUMP=${CMAKE_SOURCE_DIR}/game/art/brakka_jump.png -DOUTPUT=${zv4_art_source}
          -P ${CMAKE_SOURCE_DIR}/game/art/embed.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/game/art/brakka.png ${CMAKE_SOURCE_DIR}/game/art/brakka_jump.png
          ${CMAKE_SOURCE_DIR}/game/art/embed.cmake
  COMMENT "Embedding the rival character's sheets"
  VERBATIM)
# The sheets form a library of their own beside the game's, so that a test build can link the
# game with other sheets (tests/game/broken_art).
add_library(game_art STATIC ${zv4_art_source})
target_include_directories(game_art PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(${name} PUBLIC game_art)
