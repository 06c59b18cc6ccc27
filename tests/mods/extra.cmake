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

# Fuzz targets for the ZIP parser and the inflater, run for a fixed time under the "fuzz" label.
foreach(fuzzer zip inflate)
  rez_fuzz_target(NAME fuzz_mods_${fuzzer} LABEL mods
    HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_${fuzzer}.cpp
    SOURCES ${CMAKE_SOURCE_DIR}/mods/package/runtime_zip.cpp ${CMAKE_SOURCE_DIR}/mods/package/runtime_inflate.cpp
            ${CMAKE_SOURCE_DIR}/mods/package/vmod_crc32.cpp ${CMAKE_SOURCE_DIR}/platform/pl_digest.cpp
            ${CMAKE_SOURCE_DIR}/platform/pl_text.cpp ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp
    DEPENDS ${CMAKE_SOURCE_DIR}/mods/package/runtime_zip.h ${CMAKE_SOURCE_DIR}/mods/package/runtime_inflate.h
    LINK_FLAGS -licuuc -licudata
    SEED "python3 '${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds.py' ${fuzzer} '@CORPUS@'"
    ARGS -rss_limit_mb=2048)
endforeach()

# Fuzz targets of the NES mod runtime, built from the whole mods folder and the platform files it
# stands on: the manifest reader (seeded with the manifest table of test_mods, which that test
# writes when REZ_MANIFEST_SEED_DIR names a folder), the hires.txt reader of Mesen HD-pack imports,
# the strict IPS applier of the HD-pack snapshot, the state.toml reader and the reader of a host's
# mod-set text (all but the manifest seeded by seeds.py).
file(GLOB runtime_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/mods/*/*.cpp)
file(GLOB runtime_fuzz_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/mods/*/*.h)
foreach(fuzzer manifest hires ips state modset)
  if(fuzzer STREQUAL "manifest")
    set(seed "mkdir -p '@CORPUS@' && REZ_MANIFEST_SEED_DIR='@CORPUS@' '$<TARGET_FILE:${target}>' --gtest_filter=ModManifest.TableOfCasesWithOracle > /dev/null")
  else()
    set(seed "python3 '${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds.py' ${fuzzer} '@CORPUS@'")
  endif()
  rez_fuzz_target(NAME fuzz_mods_${fuzzer} LABEL mods
    HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_${fuzzer}.cpp
    SOURCES ${runtime_fuzz_sources} ${CMAKE_SOURCE_DIR}/platform/pl_file.cpp
            ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp ${CMAKE_SOURCE_DIR}/platform/pl_digest.cpp
            ${CMAKE_SOURCE_DIR}/platform/pl_zip_write.cpp ${CMAKE_SOURCE_DIR}/platform/pl_text.cpp
    DEPENDS ${runtime_fuzz_headers}
    LINK_FLAGS -ldl -licuuc -licudata
    SEED "${seed}"
    ARGS -max_len=4096 -rss_limit_mb=2048)
endforeach()
