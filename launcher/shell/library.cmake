# The launcher window draws with Dear ImGui over SDL2 and OpenGL; stb_image decodes pictures.
target_link_libraries(${name} PUBLIC rez_imgui)
# Colour emoji through FreeType, with HarfBuzz shaping a sequence into the font's one glyph for
# it, where both are found: the native build's libfreetype-dev and libharfbuzz-dev, and on
# Windows the static FreeType (with libpng and zlib) and HarfBuzz that scripts/build-windows
# installs under REZ_WINDOWS_PREFIX. The font is the bundled Noto Color Emoji on both.
if(WIN32)
  find_package(freetype CONFIG QUIET)
  # HarfBuzz's own CMake package names no include folder: its header and library are taken
  # directly.
  find_path(REZ_HARFBUZZ_INCLUDE_DIR hb.h PATH_SUFFIXES harfbuzz)
  find_library(REZ_HARFBUZZ_LIBRARY NAMES libharfbuzz.a harfbuzz)
  if(TARGET freetype AND REZ_HARFBUZZ_INCLUDE_DIR AND REZ_HARFBUZZ_LIBRARY)
    target_include_directories(${name} SYSTEM PRIVATE ${REZ_HARFBUZZ_INCLUDE_DIR})
    target_link_libraries(${name} PRIVATE freetype ${REZ_HARFBUZZ_LIBRARY})
    target_compile_definitions(${name} PRIVATE REZ_HAVE_FREETYPE=1)
  endif()
else()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(REZ_FREETYPE QUIET IMPORTED_TARGET freetype2)
    pkg_check_modules(REZ_HARFBUZZ QUIET IMPORTED_TARGET harfbuzz)
    if(REZ_FREETYPE_FOUND AND REZ_HARFBUZZ_FOUND)
      target_link_libraries(${name} PRIVATE PkgConfig::REZ_FREETYPE PkgConfig::REZ_HARFBUZZ)
      target_compile_definitions(${name} PRIVATE REZ_HAVE_FREETYPE=1)
    endif()
  endif()
endif()
