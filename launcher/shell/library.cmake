# The launcher window draws with Dear ImGui over SDL2 and OpenGL; stb_image decodes pictures.
target_link_libraries(${name} PUBLIC rez_imgui)
# Colour emoji through FreeType where it is found: the native build's libfreetype-dev, and on
# Windows the static FreeType (with libpng and zlib) that scripts/build-windows installs under
# REZ_WINDOWS_PREFIX. The font is the bundled Noto Color Emoji on both.
if(WIN32)
  find_package(freetype CONFIG QUIET)
  if(TARGET freetype)
    target_link_libraries(${name} PRIVATE freetype)
    target_compile_definitions(${name} PRIVATE REZ_HAVE_FREETYPE=1)
  endif()
else()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(REZ_FREETYPE QUIET IMPORTED_TARGET freetype2)
    if(REZ_FREETYPE_FOUND)
      target_link_libraries(${name} PRIVATE PkgConfig::REZ_FREETYPE)
      target_compile_definitions(${name} PRIVATE REZ_HAVE_FREETYPE=1)
    endif()
  endif()
endif()
