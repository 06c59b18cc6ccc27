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
# builds the project (cmake/rez_build_fuzz.sh), and its test: it makes the corpus folder with
# SEED (the text @CORPUS@ stands for the folder; default: an empty folder), then fuzzes for
# SECONDS (default 60) under the labels "fuzz" and LABEL, which the default test run leaves
# out. HARNESS holds the fuzzer's own sources, SOURCES the project sources it reaches (linked
# through an archive). ON_DEMAND builds the target when its test first runs instead of with
# the project. Without a working clang++ nothing is made.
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
  set(objects ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_objects)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_corpus)
  set(script ${CMAKE_SOURCE_DIR}/cmake/rez_build_fuzz.sh)
  add_custom_command(OUTPUT ${out}
    COMMAND sh ${script} ${REZ_CLANGXX} ${out} ${objects} -I${CMAKE_SOURCE_DIR} ${F_COMPILE_FLAGS}
            -- ${F_HARNESS} -- ${F_SOURCES} -- ${F_LINK_FLAGS}
    DEPENDS ${F_HARNESS} ${F_SOURCES} ${F_DEPENDS} ${script}
    COMMENT "Building fuzz target ${F_NAME}"
    VERBATIM)
  set(build_first "")
  if(F_ON_DEMAND)
    add_custom_target(${F_NAME}_build DEPENDS ${out})
    set(build_first "'${CMAKE_COMMAND}' --build '${CMAKE_BINARY_DIR}' --target ${F_NAME}_build && ")
  else()
    add_custom_target(${F_NAME}_build ALL DEPENDS ${out})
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
