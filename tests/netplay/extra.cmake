# libFuzzer targets (AddressSanitizer + UBSan) over the LAN room readers: beacon datagrams, the
# same-machine lobby file, the Direct IP readers of host and guest, and the four-seat room's
# datagram reader. They run for a fixed time under the "fuzz" label.
set(lan_fuzz_sources
    ${CMAKE_SOURCE_DIR}/netplay/lan/vnet_lan_lobby.cpp ${CMAKE_SOURCE_DIR}/netplay/lan/vnet_lan_beacon.cpp
    ${CMAKE_SOURCE_DIR}/netplay/lan/vnet_lan_direct.cpp ${CMAKE_SOURCE_DIR}/netplay/lan/vnet_lan_room.cpp
    ${CMAKE_SOURCE_DIR}/net/link/vnet_platform.cpp ${CMAKE_SOURCE_DIR}/net/link/vnet_protocol.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_file.cpp ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_socket.cpp ${CMAKE_SOURCE_DIR}/platform/pl_digest.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_clock.cpp ${CMAKE_SOURCE_DIR}/platform/pl_netif.cpp)
file(GLOB lan_fuzz_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/netplay/lan/vnet_lan_*.h)
foreach(fuzzer lan_beacon lan_lobby lan_direct lan_room)
  rez_fuzz_target(NAME fuzz_${fuzzer} LABEL netplay
    HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_${fuzzer}.cpp
    SOURCES ${lan_fuzz_sources}
    DEPENDS ${lan_fuzz_headers}
    SEED "python3 '${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds.py' ${fuzzer} '@CORPUS@'"
    ARGS -max_len=4096 -rss_limit_mb=2048)
endforeach()

# The netplay host's readers of texts from other copies (four-seat room file, mod-set texts).
rez_fuzz_target(NAME fuzz_nphost_texts LABEL netplay
  HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_nphost_texts.cpp
  SOURCES ${CMAKE_SOURCE_DIR}/netplay/vorel_netplay_host_texts.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/netplay/vorel_netplay_host_internal.h
  SEED "python3 '${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds.py' nphost_texts '@CORPUS@'"
  ARGS -max_len=2048 -rss_limit_mb=2048)

# LAN beacons between two network namespaces joined by a veth (and hostile peers there), in a program of its own so that
# it carries the netns label (skipped where namespaces cannot be made).
add_executable(test_netplay_netns ${CMAKE_CURRENT_LIST_DIR}/netns/vnet_lan_netns_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/netns/vnet_lan_guard_netns_test.cpp)
target_include_directories(test_netplay_netns PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(test_netplay_netns PRIVATE netplay test_runner_runtime GTest::gtest GTest::gtest_main)
add_test(NAME netplay_lan_netns COMMAND test_netplay_netns WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(netplay_lan_netns PROPERTIES LABELS "netplay;netns" TIMEOUT 300
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# The game side's SHA-256 is checked against OpenSSL's (libssl-dev, tests only).
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(${target} PRIVATE OpenSSL::Crypto)

# libFuzzer target over the boot barrier's capability and boot record checks (built on first
# use: it compiles the machine, runtime, networking and netplay sources).
set(boot_fuzz_sources)
foreach(dir platform core hw diagnostics mods/package mods/nes runtime net/link net/rollback net/lobby)
  file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(APPEND boot_fuzz_sources ${found})
endforeach()
file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/netplay/nes_netplay*.cpp ${CMAKE_SOURCE_DIR}/netplay/rez_*.cpp)
list(APPEND boot_fuzz_sources ${found} ${CMAKE_SOURCE_DIR}/runtime/image_none/game_rez_none.cpp)
rez_fuzz_target(NAME fuzz_boot_records LABEL netplay ON_DEMAND
  HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_boot_records.cpp
  SOURCES ${boot_fuzz_sources}
  LINK_FLAGS -licuuc -licudata
  SEED "python3 '${CMAKE_CURRENT_LIST_DIR}/fuzz/boot_seeds.py' '@CORPUS@'"
  SECONDS 60
  ARGS -max_len=2048 -rss_limit_mb=4096
  TIMEOUT 1800)

# Two copies of the program in one match on 127.0.0.1 (tests/netplay/online/online_match.py):
# scripted input over the link simulator, the test pad, the UDP link proxy, the refusals, and
# a spectator watching both players through the test peers' UDP relay.
if(TARGET zorvan4)
  foreach(scenario scripted testpad proxy mismatch fork kill spectator_first spectator_late forged replayed mods_differ mods_equal mods_empty)
    add_test(NAME netplay_online_${scenario}
             COMMAND ${REZ_NETPEERS_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/online/online_match.py
                     --program $<TARGET_FILE:zorvan4> --rom ${REZ_STANDIN_ROM} --scenario ${scenario}
                     --netpeers ${CMAKE_CURRENT_SOURCE_DIR}/support/netpeers)
    set_tests_properties(netplay_online_${scenario} PROPERTIES LABELS "netplay;online" TIMEOUT 600
                         RUN_SERIAL TRUE)
  endforeach()
endif()
if(TARGET zorvan4)
  # A hidden window as host against a headless guest (skipped without a display).
  add_test(NAME netplay_online_window
           COMMAND ${REZ_NETPEERS_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/online/online_match.py
                   --program $<TARGET_FILE:zorvan4> --rom ${REZ_STANDIN_ROM} --scenario window)
  set_tests_properties(netplay_online_window PROPERTIES LABELS "netplay;online;window" TIMEOUT 300 RUN_SERIAL TRUE
                       SKIP_RETURN_CODE 77)
endif()
if(TARGET rez_interp AND TARGET rez_fixtures)
  add_test(NAME netplay_online_battery
           COMMAND ${REZ_NETPEERS_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/online/online_match.py
                   --program $<TARGET_FILE:rez_interp> --rom ${CMAKE_BINARY_DIR}/fixtures/window_battery.nes
                   --scenario battery)
  set_tests_properties(netplay_online_battery PROPERTIES LABELS "netplay;online" TIMEOUT 300 RUN_SERIAL TRUE)
endif()

# The program's lobby self-test (NES_LOBBY_SELFTEST*): copies of zorvan4 agree matches through
# the netplay host's callback table only, online against the test lobby server and in a LAN
# room, each scenario inside a network namespace of its own (skipped where none can be made).
if(TARGET zorvan4)
  foreach(scenario online rematch spectate lan lan_mods)
    add_test(NAME netplay_lobby_selftest_${scenario}
             COMMAND ${REZ_NETPEERS_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/online/lobby_selftest.py
                     --program $<TARGET_FILE:zorvan4> --rom ${REZ_STANDIN_ROM} --scenario ${scenario}
                     --netpeers ${CMAKE_CURRENT_SOURCE_DIR}/support/netpeers)
    set_tests_properties(netplay_lobby_selftest_${scenario} PROPERTIES LABELS "netplay;online;netns" TIMEOUT 600
                         RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
  endforeach()
endif()

# The network lab (tests/netplay/lab): one short cell of its grid, two copies of the program in
# namespaces of their own over a VDE link delayed and jittered by wirefilter, with a share of
# the game's datagrams dropped by nftables; the match must end in step (equal settled rows,
# final images equal to an offline run's). Needs root and network namespaces, else it skips.
# The whole grid runs from tests/netplay/lab/lab_grid.py by hand.
if(TARGET zorvan4)
  add_test(NAME netplay_lab_cell
           COMMAND ${REZ_NETPEERS_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/lab/lab_match.py
                   --program $<TARGET_FILE:zorvan4> --rom ${REZ_STANDIN_ROM} --index 249
                   --rtt 80 --jitter 30 --loss 5 --matches 1 --ticks 600 --timeout 240)
  set_tests_properties(netplay_lab_cell PROPERTIES LABELS "netplay;online;netns;slow" TIMEOUT 300
                       RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
endif()
