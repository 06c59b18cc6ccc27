# libFuzzer target over the replay segment's header reader (the checker's outside input), over
# the machine, runtime and mod runtime sources (the checker reaches the session).
rez_fuzz_runtime_sources(replay_fuzz_sources)
rez_fuzz_target(NAME fuzz_replay_header LABEL runtime ON_DEMAND
  HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_header.cpp
  SOURCES ${replay_fuzz_sources}
  SEED "mkdir -p '@CORPUS@' && printf 'CYCREPLAY 2\\nSEGMENT 1\\nSESSION s\\nFIRST_FRAME 3\\nWHY start\\nPROGRAM  prg=00000000 cart=00000000\\nREGION ntsc\\nFDS 0\\nEXTRA_SCANLINES 0\\nNATIVE 0\\nPOLICY 00000000\\nMODS 0\\nVIDEO 0 256 240 0\\nBEGIN\\nI 3 00 00 00 00 00 00 00 00\\n' > '@CORPUS@/seed'"
  LINK_FLAGS -ldl -licuuc -licudata
  SECONDS 120
  ARGS -max_len=4096
  TIMEOUT 1800)
