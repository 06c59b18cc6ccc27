# libFuzzer target over the cartridge image loader, run for a fixed time under the "fuzz" label.
rez_fuzz_target(NAME fuzz_cart_loader LABEL core
  HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_cart_loader.cpp
  SOURCES
    ${CMAKE_SOURCE_DIR}/core/hw_cart.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_digest.cpp
    ${CMAKE_SOURCE_DIR}/core/hw_cart_load.cpp
    ${CMAKE_SOURCE_DIR}/core/hw_cart_dumps.cpp
    ${CMAKE_SOURCE_DIR}/core/hw_cart_validate.cpp
    ${CMAKE_SOURCE_DIR}/core/hw_prg_guard.cpp
    ${CMAKE_SOURCE_DIR}/hw/boards/board_table.cpp
    ${CMAKE_SOURCE_DIR}/hw/boards/mmc3.cpp
    ${CMAKE_SOURCE_DIR}/hw/boards/simple.cpp
    ${CMAKE_SOURCE_DIR}/hw/boards/mmc1.cpp
    ${CMAKE_SOURCE_DIR}/hw/boards/discrete.cpp
    ${CMAKE_SOURCE_DIR}/hw/boards/vrc.cpp
    ${CMAKE_SOURCE_DIR}/hw/boards/namco.cpp
    ${CMAKE_SOURCE_DIR}/hw/boards/chip_boards.cpp
    ${CMAKE_SOURCE_DIR}/hw/boards/mmc5.cpp
    ${CMAKE_SOURCE_DIR}/hw/boards/bandai.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_eeprom.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_expsound.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_opll.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/core/hw_cart.h ${CMAKE_SOURCE_DIR}/core/hw_prg_guard.h
          ${CMAKE_SOURCE_DIR}/hw/hw_mapper.h ${CMAKE_SOURCE_DIR}/hw/hw_mapper_internal.h
  SEED "python3 '${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds.py' '@CORPUS@'"
  ARGS -max_len=300000 -rss_limit_mb=2048)

# The cartridge tests also run the headless driver on the public test ROMs.
if(TARGET rez_drive)
  add_dependencies(${target} rez_drive)
  target_compile_definitions(${target} PRIVATE REZ_DRIVE_PATH="$<TARGET_FILE:rez_drive>")
endif()
