# zlib is the reference for the CRC-32 tests only; the terminal tests open pseudo-terminals.
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE ZLIB::ZLIB util)
