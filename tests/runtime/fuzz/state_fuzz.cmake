# The save-state fuzz harness: compiled into test_runtime for the corpus test, and into a
# libFuzzer target (AddressSanitizer + UBSan, clang++ whatever compiler builds the project) over
# the whole machine and runtime. The fuzz run is labelled "fuzz" (excluded from the default test
# run); it builds the target on first use and runs for a fixed time from the committed corpus.
target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/state_fuzz.cpp)

rez_fuzz_machine_sources(state_fuzz_sources)
rez_fuzz_target(NAME fuzz_state_load LABEL runtime ON_DEMAND
  HARNESS ${CMAKE_CURRENT_LIST_DIR}/state_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/fuzz_state_load.cpp
  SOURCES ${state_fuzz_sources}
  SEED "rm -rf '@CORPUS@' && mkdir -p '@CORPUS@' && cp '${CMAKE_CURRENT_LIST_DIR}/corpus/'* '@CORPUS@/'"
  SECONDS 120
  ARGS -max_len=4096 -rss_limit_mb=4096
  TIMEOUT 1800)
