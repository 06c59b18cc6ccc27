# The save-state fuzz harness: compiled into test_runtime for the corpus test, and into a
# libFuzzer target (AddressSanitizer + UBSan, clang++ whatever compiler builds the project) over
# the whole machine and runtime. The fuzz run is labelled "fuzz" (excluded from the default test
# run); it builds the target on first use and runs for a fixed time from the committed corpus.
target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/state_fuzz.cpp)

rez_find_clang_fuzzer()
if(REZ_CLANGXX AND REZ_CLANG_FUZZER_WORKS)
  set(state_fuzz_sources)
  foreach(dir platform core hw diagnostics runtime)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND state_fuzz_sources ${found})
  endforeach()
  list(APPEND state_fuzz_sources ${CMAKE_SOURCE_DIR}/runtime/image_none/game_rez_none.cpp
       ${CMAKE_CURRENT_LIST_DIR}/state_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/fuzz_state_load.cpp)
  set(state_fuzz_out ${CMAKE_CURRENT_BINARY_DIR}/fuzz_state_load)
  set(state_fuzz_objects ${CMAKE_CURRENT_BINARY_DIR}/fuzz_state_load_objects)
  add_custom_command(OUTPUT ${state_fuzz_out}
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/build_fuzz.sh ${REZ_CLANGXX} ${state_fuzz_out}
            ${state_fuzz_objects} ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR} -- ${state_fuzz_sources}
    DEPENDS ${state_fuzz_sources} ${CMAKE_CURRENT_LIST_DIR}/build_fuzz.sh
    COMMENT "Building fuzz target fuzz_state_load"
    VERBATIM)
  add_custom_target(fuzz_state_load_build DEPENDS ${state_fuzz_out})
  set(state_fuzz_corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus_state)
  add_test(NAME fuzz_state_load
    COMMAND sh -c "'${CMAKE_COMMAND}' --build '${CMAKE_BINARY_DIR}' --target fuzz_state_load_build && rm -rf '${state_fuzz_corpus}' && mkdir -p '${state_fuzz_corpus}' && cp '${CMAKE_CURRENT_LIST_DIR}/corpus/'* '${state_fuzz_corpus}/' && '${state_fuzz_out}' -max_total_time=120 -max_len=4096 -rss_limit_mb=4096 -print_final_stats=1 '${state_fuzz_corpus}'")
  set_tests_properties(fuzz_state_load PROPERTIES LABELS "fuzz;runtime" TIMEOUT 1800)
endif()
