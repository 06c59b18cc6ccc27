# Dear ImGui: the library with its SDL2 and OpenGL3 backends (rez_imgui) and the SDL_Renderer
# backend (rez_imgui_sdlrenderer), always with 32-bit characters (IMGUI_USE_WCHAR32), so that
# characters above U+FFFF (emoji) typed or pasted into the launcher arrive whole. Natively the
# library scripts/build-imgui builds from Debian's imgui source, once per machine into its cache
# folder: REZ_IMGUI_PREFIX names it (scripts/build passes it); when it is empty the configure
# runs scripts/build-imgui itself, and stops when that fails. Debian's libimgui-dev (16-bit
# characters) is never linked into a program; the fuzz targets take its headers
# (REZ_IMGUI_PC_INCLUDE_DIRS). Sets REZ_HAVE_IMGUI and REZ_IMGUI_INCLUDE_DIRS.
#
# The Windows cross build takes the same library, built from Debian's imgui source by
# scripts/build-windows into the prefix of the libraries built for Windows (REZ_WINDOWS_PREFIX);
# without it the configure stops.

# rez_imgui_check_wchar32(prefix what): stops unless the installed imconfig.h under prefix
# says IMGUI_USE_WCHAR32.
function(rez_imgui_check_wchar32 prefix what)
  set(config ${prefix}/include/imgui/imconfig.h)
  if(EXISTS ${config})
    file(STRINGS ${config} wide REGEX "^#define IMGUI_USE_WCHAR32")
  endif()
  if(NOT wide)
    message(FATAL_ERROR "${what} in ${prefix} is not built with 32-bit characters (IMGUI_USE_WCHAR32): "
                        "emoji typed into the launcher would turn into U+FFFD. ${ARGN}")
  endif()
endfunction()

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
    message(FATAL_ERROR "Dear ImGui for Windows (32-bit characters) and SDL2 are not in REZ_WINDOWS_PREFIX "
                        "('${rez_imgui_prefix}'): scripts/build-windows builds them and configures this build.")
  endif()
  rez_imgui_check_wchar32(${rez_imgui_prefix} "Dear ImGui for Windows" "scripts/build-windows builds it.")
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
# The library scripts/build-imgui makes from Debian's imgui source with 32-bit characters.
set(REZ_IMGUI_PREFIX "" CACHE PATH "Dear ImGui built by scripts/build-imgui (empty: the configure runs it)")
if(NOT REZ_IMGUI_PREFIX OR NOT EXISTS ${REZ_IMGUI_PREFIX}/lib/libimgui.a)
  message(STATUS "Dear ImGui with 32-bit characters: scripts/build-imgui (once per machine)")
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-imgui
                  RESULT_VARIABLE built OUTPUT_VARIABLE prefix ERROR_VARIABLE why
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT built EQUAL 0 OR NOT EXISTS "${prefix}/lib/libimgui.a")
    message(FATAL_ERROR "Dear ImGui with 32-bit characters could not be built (scripts/build-imgui: ${built}):\n"
                        "${why}\nRun scripts/build-imgui (it needs Debian's imgui source package and "
                        "libsdl2-dev; scripts/setup installs what it needs) and configure again, or pass "
                        "-DREZ_IMGUI_PREFIX=<the folder it prints>.")
  endif()
  set(REZ_IMGUI_PREFIX ${prefix} CACHE PATH "Dear ImGui built by scripts/build-imgui (empty: the configure runs it)" FORCE)
endif()
rez_imgui_check_wchar32(${REZ_IMGUI_PREFIX} "Dear ImGui" "scripts/build-imgui builds it.")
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
