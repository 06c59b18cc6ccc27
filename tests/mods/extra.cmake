# zlib serves the mods tests only, as an oracle for the library's own DEFLATE decoder.
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE ZLIB::ZLIB)

# The ZIP corpus (Python's zipfile and Info-ZIP's zip) is made once per build; the tests make
# their own copy when it is missing.
find_program(REZ_PYTHON3 python3)
find_program(REZ_INFOZIP zip)
if(REZ_PYTHON3 AND REZ_INFOZIP)
  set(corpus_dir ${CMAKE_CURRENT_BINARY_DIR}/mods_zip_corpus)
  add_custom_command(OUTPUT ${corpus_dir}/done
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${corpus_dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${corpus_dir}
    COMMAND ${REZ_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/zip_corpus.py ${corpus_dir}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/zip_corpus.py
    COMMENT "Building the ZIP corpus of the mods tests"
    VERBATIM)
  add_custom_target(mods_zip_corpus ALL DEPENDS ${corpus_dir}/done)
  add_dependencies(${target} mods_zip_corpus)
endif()

# Fuzz targets for the ZIP parser and the inflater (libFuzzer + AddressSanitizer). They are
# compiled with clang++ whatever compiler builds the project, and run for a fixed time under
# the "fuzz" label (excluded from the default test run). Without clang++ they are left out.
rez_find_clang_fuzzer()
if(REZ_CLANGXX AND REZ_CLANG_FUZZER_WORKS)
  set(fuzz_lib_sources
    ${CMAKE_SOURCE_DIR}/mods/runtime_zip.cpp
    ${CMAKE_SOURCE_DIR}/mods/runtime_inflate.cpp
    ${CMAKE_SOURCE_DIR}/mods/vmod_crc32.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_digest.cpp)
  foreach(fuzzer zip inflate)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/fuzz_mods_${fuzzer})
    set(src ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_${fuzzer}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${REZ_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
              -fno-sanitize-recover=undefined -I${CMAKE_SOURCE_DIR} ${src} ${fuzz_lib_sources} -o ${out}
      DEPENDS ${src} ${fuzz_lib_sources}
              ${CMAKE_SOURCE_DIR}/mods/runtime_zip.h ${CMAKE_SOURCE_DIR}/mods/runtime_inflate.h
      COMMENT "Building fuzz target fuzz_mods_${fuzzer}"
      VERBATIM)
    add_custom_target(fuzz_mods_${fuzzer}_build ALL DEPENDS ${out})
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus_${fuzzer})
    add_test(NAME fuzz_mods_${fuzzer}
      COMMAND sh -c "python3 '${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds.py' ${fuzzer} '${corpus}' && '${out}' -max_total_time=60 -rss_limit_mb=2048 -print_final_stats=1 '${corpus}'")
    set_tests_properties(fuzz_mods_${fuzzer} PROPERTIES LABELS "fuzz;mods" TIMEOUT 300)
  endforeach()
endif()
