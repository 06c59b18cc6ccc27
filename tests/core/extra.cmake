# libFuzzer target over the cartridge image loader, run for a fixed time under the "fuzz" label.
# It builds every board file but the machine's values and the state hash (the harness stands in
# for the machine).
set(fuzz_board_sources ${REZ_BOARD_SOURCES})
list(FILTER fuzz_board_sources EXCLUDE REGEX "/board_(machine|hash)\\.cpp$")
rez_fuzz_target(NAME fuzz_cart_loader LABEL core
  HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_cart_loader.cpp
  SOURCES
    ${CMAKE_SOURCE_DIR}/core/hw_cart.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_digest.cpp
    ${CMAKE_SOURCE_DIR}/core/hw_cart_load.cpp
    ${CMAKE_SOURCE_DIR}/core/hw_cart_dumps.cpp
    ${CMAKE_SOURCE_DIR}/core/hw_cart_validate.cpp
    ${CMAKE_SOURCE_DIR}/core/hw_prg_guard.cpp
    ${fuzz_board_sources}
    ${CMAKE_SOURCE_DIR}/hw/hw_eeprom.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_expsound.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_opll.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/core/hw_cart.h ${CMAKE_SOURCE_DIR}/core/hw_prg_guard.h
          ${CMAKE_SOURCE_DIR}/hw/boards/hw_mapper.h ${CMAKE_SOURCE_DIR}/hw/boards/hw_mapper_internal.h
  SEED "python3 '${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds.py' '@CORPUS@'"
  ARGS -max_len=300000 -rss_limit_mb=2048)

# The cartridge tests also run the headless driver on the public test ROMs.
if(TARGET rez_drive)
  add_dependencies(${target} rez_drive)
  target_compile_definitions(${target} PRIVATE REZ_DRIVE_PATH="$<TARGET_FILE:rez_drive>")
endif()
