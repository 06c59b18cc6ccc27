# libFuzzer targets (AddressSanitizer + UBSan) over the LAN room readers: beacon datagrams, the
# same-machine lobby file, the Direct IP readers of host and guest, and the four-seat room's
# datagram reader. They run for a fixed time under the "fuzz" label.
set(lan_fuzz_sources
    ${CMAKE_SOURCE_DIR}/netplay/vnet_lan_lobby.cpp ${CMAKE_SOURCE_DIR}/netplay/vnet_lan_beacon.cpp
    ${CMAKE_SOURCE_DIR}/netplay/vnet_lan_direct.cpp ${CMAKE_SOURCE_DIR}/netplay/vnet_lan_room.cpp
    ${CMAKE_SOURCE_DIR}/net/vnet_platform.cpp ${CMAKE_SOURCE_DIR}/net/vnet_protocol.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_file.cpp ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_socket.cpp ${CMAKE_SOURCE_DIR}/platform/pl_digest.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_clock.cpp ${CMAKE_SOURCE_DIR}/platform/pl_netif.cpp)
file(GLOB lan_fuzz_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/netplay/vnet_lan_*.h)
foreach(fuzzer lan_beacon lan_lobby lan_direct lan_room)
  rez_fuzz_target(NAME fuzz_${fuzzer} LABEL netplay
    HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_${fuzzer}.cpp
    SOURCES ${lan_fuzz_sources}
    DEPENDS ${lan_fuzz_headers}
    SEED "python3 '${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds.py' ${fuzzer} '@CORPUS@'"
    ARGS -max_len=4096 -rss_limit_mb=2048)
endforeach()

# LAN beacons between two network namespaces joined by a veth, in a program of its own so that
# it carries the netns label (skipped where namespaces cannot be made).
add_executable(test_netplay_netns ${CMAKE_CURRENT_LIST_DIR}/netns/vnet_lan_netns_test.cpp)
target_include_directories(test_netplay_netns PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(test_netplay_netns PRIVATE netplay test_support GTest::gtest GTest::gtest_main)
add_test(NAME netplay_lan_netns COMMAND test_netplay_netns WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(netplay_lan_netns PROPERTIES LABELS "netplay;netns" TIMEOUT 300
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
