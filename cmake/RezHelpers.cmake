# rez_folder_library(NAME DIRS dir... DEPS target...)
# Makes the static library NAME from every .c/.cpp directly inside the given folders.
# Headers are included from the project root ("core/cpu6502.h").
# Dependencies that are not (yet) targets are skipped, so a folder can land before its neighbours.
function(rez_folder_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY REZ_FOLDER_LIBRARIES ${name})
  foreach(dir ${ARG_DIRS})
    set_property(GLOBAL PROPERTY REZ_LIBRARY_OF_${dir} ${name})
  endforeach()
  foreach(dep ${ARG_DEPS})
    if(TARGET ${dep})
      target_link_libraries(${name} PUBLIC ${dep})
    endif()
  endforeach()
  # Extra settings of a folder (packages it links, generated sources) live beside it.
  foreach(dir ${ARG_DIRS})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/library.cmake)
      include(${CMAKE_SOURCE_DIR}/${dir}/library.cmake)
    endif()
  endforeach()
endfunction()

# Sets result_var (cached) when the C++ compiler builds and links a program with these
# sanitizer flags (for example "-fsanitize=thread").
function(rez_check_sanitizer result_var flags)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS ${flags})
  set(CMAKE_REQUIRED_LINK_OPTIONS ${flags})
  check_cxx_source_compiles("int main() { return 0; }" ${result_var})
endfunction()

# rez_find_clang_fuzzer()
# Sets REZ_CLANGXX and REZ_CLANG_FUZZER_WORKS (cached): whether clang++ can build libFuzzer
# targets with AddressSanitizer. Fuzz targets are compiled with clang++ whatever compiler
# builds the project, and are left out when it cannot.
function(rez_find_clang_fuzzer)
  if(NOT REZ_FUZZ)
    set(REZ_CLANG_FUZZER_WORKS OFF PARENT_SCOPE)
    return()
  endif()
  find_program(REZ_CLANGXX NAMES clang++ clang++-14)
  if(REZ_CLANGXX AND NOT DEFINED REZ_CLANG_FUZZER_WORKS)
    set(probe ${CMAKE_BINARY_DIR}/fuzz_probe.cpp)
    file(WRITE ${probe} "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n")
    execute_process(COMMAND ${REZ_CLANGXX} -fsanitize=fuzzer,address ${probe} -o ${CMAKE_BINARY_DIR}/fuzz_probe
                    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
    if(probe_result EQUAL 0)
      set(REZ_CLANG_FUZZER_WORKS ON CACHE INTERNAL "clang++ builds libFuzzer targets")
    else()
      set(REZ_CLANG_FUZZER_WORKS OFF CACHE INTERNAL "clang++ builds libFuzzer targets")
    endif()
  endif()
endfunction()

# rez_fuzz_target(NAME name LABEL folder HARNESS source... SOURCES source...
#                 [DEPENDS file...] [COMPILE_FLAGS flag...] [LINK_FLAGS flag...]
#                 [SEED shell-command] [SECONDS n] [ARGS libFuzzer-option...] [TIMEOUT s]
#                 [ON_DEMAND])
# One libFuzzer target (AddressSanitizer + UBSan), compiled with clang++ whatever compiler
# builds the project, and its test: it makes the corpus folder with SEED (the text @CORPUS@
# stands for the folder; default: an empty folder), then fuzzes for SECONDS (default 60) under
# the labels "fuzz" and LABEL, which the default test run leaves out. HARNESS holds the
# fuzzer's own sources (compiled with COMPILE_FLAGS), SOURCES the project sources it reaches.
# Sources of a folder library are compiled once for all fuzz targets into that library's fuzz
# archive (rez_make_fuzz_targets, once the whole tree is read); other sources are the target's
# own. ON_DEMAND builds the target when its test first runs instead of with the project.
# Made only with REZ_FUZZ and a clang++ that builds libFuzzer targets.
function(rez_fuzz_target)
  cmake_parse_arguments(F "ON_DEMAND" "NAME;LABEL;SEED;SECONDS;TIMEOUT"
                        "HARNESS;SOURCES;DEPENDS;COMPILE_FLAGS;LINK_FLAGS;ARGS" ${ARGN})
  # Fuzzing runs on the build machine only: a cross build makes no fuzz targets.
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  rez_find_clang_fuzzer()
  if(NOT REZ_CLANGXX OR NOT REZ_CLANG_FUZZER_WORKS)
    return()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_corpus)
  set(libs)
  set(own ${F_HARNESS})
  foreach(src ${F_SOURCES})
    get_filename_component(dir ${src} DIRECTORY)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    get_property(lib GLOBAL PROPERTY REZ_LIBRARY_OF_${rel})
    if(lib)
      set_property(GLOBAL APPEND PROPERTY REZ_FUZZ_SOURCES_${lib} ${src})
      list(APPEND libs ${lib})
    else()
      list(APPEND own ${src})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES libs)
  set_property(GLOBAL APPEND PROPERTY REZ_FUZZ_LIBRARIES ${libs})
  set_property(GLOBAL APPEND PROPERTY REZ_FUZZ_TARGETS ${F_NAME})
  set_property(GLOBAL PROPERTY REZ_FUZZ_${F_NAME}_OUT ${out})
  set_property(GLOBAL PROPERTY REZ_FUZZ_${F_NAME}_OWN ${own})
  set_property(GLOBAL PROPERTY REZ_FUZZ_${F_NAME}_LIBS ${libs})
  set_property(GLOBAL PROPERTY REZ_FUZZ_${F_NAME}_DEPENDS ${F_DEPENDS})
  set_property(GLOBAL PROPERTY REZ_FUZZ_${F_NAME}_COMPILE_FLAGS ${F_COMPILE_FLAGS})
  set_property(GLOBAL PROPERTY REZ_FUZZ_${F_NAME}_LINK_FLAGS ${F_LINK_FLAGS})
  set_property(GLOBAL PROPERTY REZ_FUZZ_${F_NAME}_ON_DEMAND ${F_ON_DEMAND})
  set(build_first "")
  if(F_ON_DEMAND)
    set(build_first "'${CMAKE_COMMAND}' --build '${CMAKE_BINARY_DIR}' --target ${F_NAME}_build && ")
  endif()
  if(NOT F_SEED)
    set(F_SEED "mkdir -p '@CORPUS@'")
  endif()
  string(REPLACE "@CORPUS@" "${corpus}" seed "${F_SEED}")
  if(NOT F_SECONDS)
    set(F_SECONDS 60)
  endif()
  if(NOT F_TIMEOUT)
    set(F_TIMEOUT 300)
  endif()
  string(REPLACE ";" " " options "${F_ARGS}")
  add_test(NAME ${F_NAME}
    COMMAND sh -c "${build_first}${seed} && '${out}' -max_total_time=${F_SECONDS} ${options} -print_final_stats=1 '${corpus}'")
  set_tests_properties(${F_NAME} PROPERTIES LABELS "fuzz;${F_LABEL}" TIMEOUT ${F_TIMEOUT})
endfunction()

# rez_fuzz_machine_sources(var): the sources of the machine (the hardware's folders, each unit's
# and the boards' among them) and the runtime with the platform and diagnostics under them and
# the empty image, for fuzz targets over a machine or runtime reader.
function(rez_fuzz_machine_sources var)
  set(sources ${CMAKE_SOURCE_DIR}/runtime/image_none/game_rez_none.cpp)
  foreach(pattern platform/*.cpp core/*.cpp hw/*.cpp hw/*/*.cpp diagnostics/*.cpp runtime/*.cpp)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${pattern})
    list(APPEND sources ${found})
  endforeach()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# rez_fuzz_runtime_sources(var): the machine's and runtime's sources (rez_fuzz_machine_sources)
# and the mod runtime's, for fuzz targets over a runtime reader that reaches the mods.
function(rez_fuzz_runtime_sources var)
  rez_fuzz_machine_sources(sources)
  foreach(dir mods/package mods/nes)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# rez_fuzz_object(OUTPUT_VAR source object flag...): compiles one source for a fuzz target
# with clang++ (through the compiler launcher, ccache, when there is one), its header
# dependencies read from the compiler's dependency file.
function(rez_fuzz_object out_var src obj)
  add_custom_command(OUTPUT ${obj}
    COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${REZ_CLANGXX} ${ARGN} -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPENDS ${src}
    DEPFILE ${obj}.d
    COMMENT "Compiling ${src} for the fuzz targets"
    VERBATIM)
  set(${out_var} ${obj} PARENT_SCOPE)
endfunction()

# Makes the fuzz targets recorded by rez_fuzz_target: one fuzz archive per folder library
# (the union of the sources the targets asked for, each compiled once), then each target from
# its own objects and the archives it needs.
function(rez_make_fuzz_targets)
  get_property(names GLOBAL PROPERTY REZ_FUZZ_TARGETS)
  if(NOT names)
    return()
  endif()
  set(root ${CMAKE_BINARY_DIR}/fuzz)
  # The packages' headers every fuzzed source may include (SDL2, Dear ImGui).
  set(package_flags -D_REENTRANT)
  if(TARGET SDL2::SDL2)
    get_target_property(sdl_includes SDL2::SDL2 INTERFACE_INCLUDE_DIRECTORIES)
    foreach(dir ${sdl_includes})
      list(APPEND package_flags -isystem ${dir})
    endforeach()
  endif()
  foreach(dir ${REZ_IMGUI_PC_INCLUDE_DIRS})
    list(APPEND package_flags -isystem ${dir})
  endforeach()
  set(flags -std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
            -I${CMAKE_SOURCE_DIR} ${package_flags})
  get_property(libs GLOBAL PROPERTY REZ_FUZZ_LIBRARIES)
  list(REMOVE_DUPLICATES libs)
  foreach(lib ${libs})
    get_property(sources GLOBAL PROPERTY REZ_FUZZ_SOURCES_${lib})
    list(REMOVE_DUPLICATES sources)
    set(objects)
    foreach(src ${sources})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
      rez_fuzz_object(obj ${src} ${root}/${lib}/${rel}.o ${flags})
      list(APPEND objects ${obj})
    endforeach()
    set(archive ${root}/lib${lib}_fuzz.a)
    add_custom_command(OUTPUT ${archive}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
      COMMAND ${CMAKE_AR} rcs ${archive} ${objects}
      DEPENDS ${objects}
      COMMENT "Archiving the fuzz build of ${lib}"
      VERBATIM)
    set(archive_${lib} ${archive})
  endforeach()
  foreach(name ${names})
    foreach(key OUT OWN LIBS DEPENDS COMPILE_FLAGS LINK_FLAGS ON_DEMAND)
      get_property(${key} GLOBAL PROPERTY REZ_FUZZ_${name}_${key})
    endforeach()
    set(objects)
    foreach(src ${OWN})
      get_filename_component(base ${src} NAME)
      rez_fuzz_object(obj ${src} ${root}/${name}/${base}.o ${flags} ${COMPILE_FLAGS})
      list(APPEND objects ${obj})
    endforeach()
    set(archives)
    foreach(lib ${LIBS})
      list(APPEND archives ${archive_${lib}})
    endforeach()
    add_custom_command(OUTPUT ${OUT}
      COMMAND ${REZ_CLANGXX} -fsanitize=fuzzer,address,undefined ${objects}
              -Wl,--start-group ${archives} -Wl,--end-group ${LINK_FLAGS} -lpthread -o ${OUT}
      DEPENDS ${objects} ${archives} ${DEPENDS}
      COMMENT "Linking fuzz target ${name}"
      VERBATIM)
    if(ON_DEMAND)
      add_custom_target(${name}_build DEPENDS ${OUT})
    else()
      add_custom_target(${name}_build ALL DEPENDS ${OUT})
    endif()
  endforeach()
endfunction()

# Sanitizer builds of the project's libraries, shared by the test programs that run under a
# sanitizer: rez_sanitized_sources() puts each library source a program asks for into one
# library per folder library and sanitizer (rez_<library>_<sanitizer>), compiled once however
# many programs link it; sources outside the libraries (tests, test support) stay in the
# program. rez_make_sanitized_libraries(), called once the whole tree is read, makes them.
# Each is compiled as the programs compiled those sources before: the sanitizer's flags, the
# project root on the include path and the packages the real library links (their headers),
# but none of the real library's own definitions.
# Test-only builds: -Og and line tables, as the test programs (tests/).
set(REZ_SANITIZER_asan_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
    "$<$<CONFIG:RelWithDebInfo>:-Og>" "$<$<CONFIG:RelWithDebInfo>:-g1>")
set(REZ_SANITIZER_asan_LINK -fsanitize=address,undefined)
set(REZ_SANITIZER_tsan_FLAGS -fsanitize=thread -fno-omit-frame-pointer "$<$<CONFIG:RelWithDebInfo>:-Og>" "$<$<CONFIG:RelWithDebInfo>:-g1>")
set(REZ_SANITIZER_tsan_LINK -fsanitize=thread)

# rez_sanitized_sources(TARGET program SANITIZER asan|tsan SOURCES source...)
function(rez_sanitized_sources)
  cmake_parse_arguments(S "" "TARGET;SANITIZER" "SOURCES" ${ARGN})
  set(libs)
  foreach(src ${S_SOURCES})
    get_filename_component(dir ${src} DIRECTORY)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    get_property(lib GLOBAL PROPERTY REZ_LIBRARY_OF_${rel})
    if(lib)
      set_property(GLOBAL APPEND PROPERTY REZ_SANITIZED_SOURCES_${lib}_${S_SANITIZER} ${src})
      list(APPEND libs ${lib})
    else()
      target_sources(${S_TARGET} PRIVATE ${src})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES libs)
  set_property(GLOBAL APPEND PROPERTY REZ_SANITIZED_LIBRARIES_${S_SANITIZER} ${libs})
  foreach(lib ${libs})
    target_link_libraries(${S_TARGET} PRIVATE rez_${lib}_${S_SANITIZER})
  endforeach()
  target_compile_options(${S_TARGET} PRIVATE ${REZ_SANITIZER_${S_SANITIZER}_FLAGS})
  target_link_options(${S_TARGET} PRIVATE ${REZ_SANITIZER_${S_SANITIZER}_LINK})
  set_target_properties(${S_TARGET} PROPERTIES REZ_SANITIZER ${S_SANITIZER})
endfunction()

function(rez_make_sanitized_libraries)
  get_property(all_libs GLOBAL PROPERTY REZ_FOLDER_LIBRARIES)
  foreach(san asan tsan)
    get_property(libs GLOBAL PROPERTY REZ_SANITIZED_LIBRARIES_${san})
    list(REMOVE_DUPLICATES libs)
    foreach(lib ${libs})
      get_property(sources GLOBAL PROPERTY REZ_SANITIZED_SOURCES_${lib}_${san})
      list(REMOVE_DUPLICATES sources)
      set(name rez_${lib}_${san})
      add_library(${name} STATIC ${sources})
      target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
      target_compile_options(${name} PRIVATE ${REZ_SANITIZER_${san}_FLAGS})
      # The real library's links: its project libraries by their builds under the same
      # sanitizer (where one is made), packages as they are but privately (their headers for
      # these sources, their libraries for the link; a program names the packages it includes
      # itself, as before).
      get_target_property(deps ${lib} LINK_LIBRARIES)
      foreach(dep ${deps})
        if(NOT dep)
          continue()
        endif()
        list(FIND all_libs "${dep}" project_lib)
        if(project_lib EQUAL -1)
          target_link_libraries(${name} PRIVATE ${dep})
        elseif(dep IN_LIST libs)
          target_link_libraries(${name} PUBLIC rez_${dep}_${san})
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
