# libFuzzer target over the cartridge image loader (AddressSanitizer + UBSan). It is compiled
# with clang++ whatever compiler builds the project, and runs for a fixed time under the "fuzz"
# label (excluded from the default test run). Without a working clang++ it is left out.
rez_find_clang_fuzzer()
if(REZ_CLANGXX AND REZ_CLANG_FUZZER_WORKS)
  set(cart_fuzz_sources
    ${CMAKE_SOURCE_DIR}/core/hw_cart.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_digest.cpp
    ${CMAKE_SOURCE_DIR}/core/hw_cart_load.cpp
    ${CMAKE_SOURCE_DIR}/core/hw_cart_dumps.cpp
    ${CMAKE_SOURCE_DIR}/core/hw_cart_validate.cpp
    ${CMAKE_SOURCE_DIR}/core/hw_prg_guard.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_mapper.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_mapper_mmc3.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_mapper_simple.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_mapper_mmc1.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_mapper_latch.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_mapper_vrc.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_mapper_namco.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_mapper_misc.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_mapper_mmc5.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_mapper_bandai.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_eeprom.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_expsound.cpp
    ${CMAKE_SOURCE_DIR}/hw/hw_opll.cpp)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/fuzz_cart_loader)
  set(src ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_cart_loader.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${REZ_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -I${CMAKE_SOURCE_DIR} ${src} ${cart_fuzz_sources} -o ${out}
    DEPENDS ${src} ${cart_fuzz_sources}
            ${CMAKE_SOURCE_DIR}/core/hw_cart.h ${CMAKE_SOURCE_DIR}/core/hw_prg_guard.h
            ${CMAKE_SOURCE_DIR}/hw/hw_mapper.h ${CMAKE_SOURCE_DIR}/hw/hw_mapper_internal.h
    COMMENT "Building fuzz target fuzz_cart_loader"
    VERBATIM)
  add_custom_target(fuzz_cart_loader_build ALL DEPENDS ${out})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus_cart)
  add_test(NAME fuzz_cart_loader
    COMMAND sh -c "python3 '${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds.py' '${corpus}' && '${out}' -max_total_time=60 -max_len=300000 -rss_limit_mb=2048 -print_final_stats=1 '${corpus}'")
  set_tests_properties(fuzz_cart_loader PROPERTIES LABELS "fuzz;core" TIMEOUT 300)
endif()

# The cartridge tests also run the headless driver on the public test ROMs.
if(TARGET rez_drive)
  add_dependencies(${target} rez_drive)
  target_compile_definitions(${target} PRIVATE REZ_DRIVE_PATH="$<TARGET_FILE:rez_drive>")
endif()
