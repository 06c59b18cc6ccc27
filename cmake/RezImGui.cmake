# Dear ImGui: the library with its SDL2 and OpenGL3 backends (rez_imgui) and the SDL_Renderer
# backend (rez_imgui_sdlrenderer). Natively the one scripts/build-imgui builds from Debian's
# imgui source with 32-bit characters when REZ_IMGUI_PREFIX names it; otherwise Debian's
# libimgui-dev (found by pkg-config) with the SDL_Renderer backend built here from the source
# the package ships among its examples. Sets REZ_HAVE_IMGUI and REZ_IMGUI_INCLUDE_DIRS.
#
# The Windows cross build takes the same library, built from Debian's imgui source by
# scripts/build-windows into the prefix of the libraries built for Windows.
set(REZ_HAVE_IMGUI OFF)
if(CMAKE_CROSSCOMPILING)
  set(rez_imgui_prefix "${REZ_WINDOWS_PREFIX}")
  if(WIN32 AND rez_imgui_prefix AND EXISTS ${rez_imgui_prefix}/lib/libimgui.a)
    find_package(SDL2 QUIET)
    if(TARGET SDL2::SDL2)
      if(NOT TARGET rez_imgui)
        # An imported library, so that the link line puts SDL2 after it wherever it lands.
        add_library(rez_imgui_windows STATIC IMPORTED)
        set_target_properties(rez_imgui_windows PROPERTIES
          IMPORTED_LOCATION ${rez_imgui_prefix}/lib/libimgui.a
          INTERFACE_LINK_LIBRARIES "SDL2::SDL2;opengl32")
        add_library(rez_imgui INTERFACE)
        target_include_directories(rez_imgui SYSTEM INTERFACE ${rez_imgui_prefix}/include/imgui ${REZ_HOST_HEADERS})
        target_link_libraries(rez_imgui INTERFACE rez_imgui_windows)
        # The SDL_Renderer backend is inside the same library.
        add_library(rez_imgui_sdlrenderer INTERFACE)
        target_include_directories(rez_imgui_sdlrenderer SYSTEM INTERFACE ${rez_imgui_prefix}/include/imgui/backends)
        target_link_libraries(rez_imgui_sdlrenderer INTERFACE rez_imgui)
      endif()
      set(REZ_HAVE_IMGUI ON)
    endif()
  endif()
  if(NOT REZ_HAVE_IMGUI)
    message(STATUS "Dear ImGui for Windows not found: the launcher window is not built")
  endif()
  return()
endif()
find_package(PkgConfig QUIET)
find_package(OpenGL QUIET)
find_package(SDL2 QUIET)
if(NOT PKG_CONFIG_FOUND OR NOT OPENGL_FOUND OR NOT TARGET SDL2::SDL2)
  message(STATUS "Dear ImGui, OpenGL or SDL2 not found: the launcher window is not built")
  return()
endif()
# Debian's library (the fuzz targets build against it whichever the programs use).
pkg_check_modules(REZ_IMGUI_PC QUIET IMPORTED_TARGET imgui)
# The library scripts/build-imgui makes from Debian's imgui source with 32-bit characters
# (REZ_IMGUI_PREFIX, which scripts/build passes), else Debian's libimgui-dev as it is.
set(REZ_IMGUI_PREFIX "" CACHE PATH "Dear ImGui built by scripts/build-imgui (empty: libimgui-dev)")
if(REZ_IMGUI_PREFIX AND EXISTS ${REZ_IMGUI_PREFIX}/lib/libimgui.a)
  if(NOT TARGET rez_imgui)
    add_library(rez_imgui_built STATIC IMPORTED)
    set_target_properties(rez_imgui_built PROPERTIES
      IMPORTED_LOCATION ${REZ_IMGUI_PREFIX}/lib/libimgui.a
      INTERFACE_LINK_LIBRARIES "SDL2::SDL2;OpenGL::GL;${CMAKE_DL_LIBS}")
    add_library(rez_imgui INTERFACE)
    target_include_directories(rez_imgui SYSTEM INTERFACE ${REZ_IMGUI_PREFIX}/include/imgui)
    target_link_libraries(rez_imgui INTERFACE rez_imgui_built)
    # The SDL_Renderer backend is inside the same library.
    add_library(rez_imgui_sdlrenderer INTERFACE)
    target_include_directories(rez_imgui_sdlrenderer SYSTEM INTERFACE ${REZ_IMGUI_PREFIX}/include/imgui/backends)
    target_link_libraries(rez_imgui_sdlrenderer INTERFACE rez_imgui)
  endif()
  message(STATUS "Dear ImGui: ${REZ_IMGUI_PREFIX}")
  set(REZ_IMGUI_INCLUDE_DIRS ${REZ_IMGUI_PREFIX}/include/imgui)
  set(REZ_HAVE_IMGUI ON)
  return()
endif()
set(rez_imgui_examples /usr/share/doc/libimgui-dev/examples/backends)
if(NOT REZ_IMGUI_PC_FOUND)
  message(STATUS "libimgui-dev not found: the launcher window is not built")
  return()
endif()
if(NOT TARGET rez_imgui)
  add_library(rez_imgui INTERFACE)
  target_link_libraries(rez_imgui INTERFACE PkgConfig::REZ_IMGUI_PC SDL2::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})
  find_path(REZ_IMGUI_BACKENDS_DIR imgui_impl_sdlrenderer.h PATHS ${REZ_IMGUI_PC_INCLUDE_DIRS}
            PATH_SUFFIXES backends NO_DEFAULT_PATH)
  if(EXISTS ${rez_imgui_examples}/imgui_impl_sdlrenderer.cpp AND REZ_IMGUI_BACKENDS_DIR)
    add_library(rez_imgui_sdlrenderer STATIC ${rez_imgui_examples}/imgui_impl_sdlrenderer.cpp)
    target_include_directories(rez_imgui_sdlrenderer SYSTEM PUBLIC ${REZ_IMGUI_BACKENDS_DIR})
    target_compile_options(rez_imgui_sdlrenderer PRIVATE -w)
    target_link_libraries(rez_imgui_sdlrenderer PUBLIC rez_imgui)
  endif()
endif()
set(REZ_IMGUI_INCLUDE_DIRS ${REZ_IMGUI_PC_INCLUDE_DIRS})
set(REZ_HAVE_IMGUI ON)
