# The two-process link tests run the small peer program below.
add_executable(vnet_link_peer ${CMAKE_CURRENT_LIST_DIR}/link_peer/vnet_link_peer.cpp)
target_link_libraries(vnet_link_peer PRIVATE net)
add_dependencies(${target} vnet_link_peer)
target_compile_definitions(${target} PRIVATE VNET_LINK_PEER="$<TARGET_FILE:vnet_link_peer>")

# One side of a two-process rollback match of the toy game.
add_executable(vnet_rb_peer ${CMAKE_CURRENT_LIST_DIR}/rb_peer/vnet_rb_peer.cpp)
target_include_directories(vnet_rb_peer PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vnet_rb_peer PRIVATE net)
add_dependencies(${target} vnet_rb_peer)
target_compile_definitions(${target} PRIVATE VNET_RB_PEER="$<TARGET_FILE:vnet_rb_peer>")

# libFuzzer targets (AddressSanitizer + UBSan, compiled with clang++) over the datagram
# decoder and a running session's receive dispatcher, run for a fixed time under the "fuzz"
# label, which the default test run leaves out. Without a working clang++ they are left out.
rez_find_clang_fuzzer()
if(REZ_CLANGXX AND REZ_CLANG_FUZZER_WORKS)
  set(net_fuzz_files vnet_platform vnet_protocol vnet_rings vnet_netsim vnet_transport vnet_session
                     vnet_session_input vnet_session_state vnet_session_queues
                     vnet_address vnet_stun vnet_upnp vnet_host_port vnet_public_hosts)
  set(net_fuzz_lib_sources)
  set(net_fuzz_headers ${CMAKE_SOURCE_DIR}/net/link/vnet_session_internal.h
                     ${CMAKE_SOURCE_DIR}/net/link/vnet_host_relay_internal.h)
  foreach(f ${net_fuzz_files})
    list(APPEND net_fuzz_lib_sources ${CMAKE_SOURCE_DIR}/net/link/${f}.cpp)
    if(EXISTS ${CMAKE_SOURCE_DIR}/net/link/${f}.h)
      list(APPEND net_fuzz_headers ${CMAKE_SOURCE_DIR}/net/link/${f}.h)
    endif()
  endforeach()
  set(net_fuzz_sources ${net_fuzz_lib_sources}
    ${CMAKE_SOURCE_DIR}/platform/pl_digest.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_clock.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_socket.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_netif.cpp)
  foreach(name vnet_decode vnet_session vnet_reach)
    rez_fuzz_target(NAME fuzz_${name} LABEL net
      HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_${name}.cpp
      SOURCES ${net_fuzz_sources}
      DEPENDS ${net_fuzz_headers}
      ARGS -max_len=4096 -rss_limit_mb=2048)
  endforeach()
endif()

# The port-opening job inside the namespace fixture, in a program of its own so that it
# carries the netns label (skipped where namespaces cannot be made).
add_executable(test_net_netns ${CMAKE_CURRENT_LIST_DIR}/netns/vnet_reach_netns_test.cpp)
target_include_directories(test_net_netns PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(test_net_netns PRIVATE net test_runner_machine GTest::gtest GTest::gtest_main)
add_test(NAME net_reach_netns COMMAND test_net_netns WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(net_reach_netns PROPERTIES LABELS "net;netns" TIMEOUT 300
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# The rollback driver's tests (the hostile peer among them) again as a program of its own with
# the networking library built under AddressSanitizer and UBSan.
if(NOT REZ_SANITIZE AND NOT REZ_TSAN)
  rez_check_sanitizer(REZ_HAVE_ASAN_UBSAN "-fsanitize=address,undefined")
  if(REZ_HAVE_ASAN_UBSAN)
    # The driver and the link layer under it; nothing of the lobby's folder is reached.
    file(GLOB rb_asan_net_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/net/rollback/*.cpp
         ${CMAKE_SOURCE_DIR}/net/link/*.cpp)
    add_executable(test_net_rb_asan ${CMAKE_CURRENT_LIST_DIR}/test_rb_driver.cpp)
    rez_sanitized_sources(TARGET test_net_rb_asan SANITIZER asan SOURCES ${rb_asan_net_sources})
    target_include_directories(test_net_rb_asan PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}
                               ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(test_net_rb_asan PRIVATE platform GTest::gtest GTest::gtest_main Threads::Threads)
    gtest_discover_tests(test_net_rb_asan
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TEST_PREFIX asan.
      PROPERTIES LABELS "net;asan" ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1"
      DISCOVERY_TIMEOUT 60)
  endif()
endif()

# OpenSSL is the independent oracle of the hash differential test; the program itself never
# links it.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(${target} PRIVATE OpenSSL::Crypto)

# The lobby tests read what the client wrote with the system's Python 3 (json, unicodedata).
target_compile_definitions(${target} PRIVATE REZ_NETPEERS_PYTHON="${REZ_NETPEERS_PYTHON}")

# The lobby's receive side and room-state readers under libFuzzer, seeded with the message
# tables of the lobby state tests (written by them when REZ_LOBBY_SEED_DIR names a folder).
file(GLOB lobby_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/net/*/*.cpp ${CMAKE_SOURCE_DIR}/platform/*.cpp)
file(GLOB lobby_fuzz_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/net/*/*.h ${CMAKE_SOURCE_DIR}/net/*/*.inc
                                               ${CMAKE_SOURCE_DIR}/platform/*.h)
rez_fuzz_target(NAME fuzz_vnet_lobby LABEL net
  HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_vnet_lobby.cpp
  SOURCES ${lobby_fuzz_sources}
  DEPENDS ${lobby_fuzz_headers}
  SEED "mkdir -p '@CORPUS@' && REZ_LOBBY_SEED_DIR='@CORPUS@' '$<TARGET_FILE:${target}>' --gtest_filter=LobbyStateFixture.*:LobbyEventsInput.* > /dev/null"
  LINK_FLAGS -ldl
  ARGS -max_len=8192 -rss_limit_mb=2048)

# The second lobby client of the two-process lobby tests.
add_executable(vnet_lobby_peer ${CMAKE_CURRENT_LIST_DIR}/lobby_peer/vnet_lobby_peer.cpp)
target_include_directories(vnet_lobby_peer PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(vnet_lobby_peer PRIVATE net)
add_dependencies(${target} vnet_lobby_peer)
target_compile_definitions(${target} PRIVATE VNET_LOBBY_PEER="$<TARGET_FILE:vnet_lobby_peer>")

# The mod transfer between players over a fake blob channel: this program links its own
# vnet_ice_xfer_* functions in place of the library's fixed answers (no ICE agent exists).
add_executable(test_net_lobby_xfer ${CMAKE_CURRENT_LIST_DIR}/xfer/vnet_lobby_xfer_test.cpp)
target_include_directories(test_net_lobby_xfer PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}
                           ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_net_lobby_xfer PRIVATE net test_runner_machine GTest::gtest GTest::gtest_main)
target_compile_definitions(test_net_lobby_xfer PRIVATE REZ_NETPEERS_PYTHON="${REZ_NETPEERS_PYTHON}")
gtest_discover_tests(test_net_lobby_xfer
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  TEST_PREFIX xfer.
  PROPERTIES LABELS "net" TIMEOUT 300
  DISCOVERY_TIMEOUT 60)

# The account tests run their jobs in this small program, one process per step list, each
# against a private session bus and keyring that the test starts with the script beside it.
add_executable(vnet_auth_peer ${CMAKE_CURRENT_LIST_DIR}/auth_peer/vnet_auth_peer.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/support/netpeer_http.cpp)
target_include_directories(vnet_auth_peer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vnet_auth_peer PRIVATE net)
add_dependencies(${target} vnet_auth_peer)
target_compile_definitions(${target} PRIVATE VNET_AUTH_PEER="$<TARGET_FILE:vnet_auth_peer>"
                           VNET_AUTH_KEYRING_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/auth_peer/keyring_session.sh")

# The account worker's jobs and accessors under ThreadSanitizer (tests named "tsan.*"): the
# account client and what it reaches, built with -fsanitize=thread into a program of its own.
# The secret store is left out of this build (no store answers).
set(auth_sources lobby/vnet_auth lobby/vnet_auth_file lobby/vnet_auth_http lobby/vnet_lobby_json lobby/vnet_json_escape
                 lobby/vnet_log_text lobby/vnet_open_url lobby/vnet_sha256 link/vnet_platform)
set(auth_platform_sources pl_secret pl_os pl_file pl_digest pl_clock pl_socket)
set(auth_lib_sources)
foreach(f ${auth_sources})
  list(APPEND auth_lib_sources ${CMAKE_SOURCE_DIR}/net/${f}.cpp)
endforeach()
foreach(f ${auth_platform_sources})
  list(APPEND auth_lib_sources ${CMAKE_SOURCE_DIR}/platform/${f}.cpp)
endforeach()
if(NOT REZ_SANITIZE AND NOT REZ_TSAN)
  rez_check_sanitizer(REZ_HAVE_TSAN "-fsanitize=thread")
  if(REZ_HAVE_TSAN)
    add_executable(test_net_auth_tsan ${CMAKE_CURRENT_LIST_DIR}/tsan/vnet_auth_tsan_test.cpp
                   ${CMAKE_CURRENT_SOURCE_DIR}/support/netpeer_process.cpp
                   ${CMAKE_CURRENT_SOURCE_DIR}/support/netpeer_http.cpp)
    rez_sanitized_sources(TARGET test_net_auth_tsan SANITIZER tsan SOURCES ${auth_lib_sources})
    target_include_directories(test_net_auth_tsan PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(test_net_auth_tsan PRIVATE REZ_NETPEERS_PYTHON="${REZ_NETPEERS_PYTHON}"
                               REZ_NETPEERS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/support/netpeers")
    target_link_libraries(test_net_auth_tsan PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
    # One test, added directly so that it carries both labels.
    add_test(NAME tsan.AuthThreads.EveryJobAgainstTheAccessors COMMAND test_net_auth_tsan
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(tsan.AuthThreads.EveryJobAgainstTheAccessors PROPERTIES LABELS "net;tsan" TIMEOUT 300
                         ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
  endif()
endif()

# The account client's readers of outside input under libFuzzer.
rez_fuzz_target(NAME fuzz_vnet_auth LABEL net
  HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_vnet_auth.cpp
  SOURCES ${auth_lib_sources}
  DEPENDS ${CMAKE_SOURCE_DIR}/net/lobby/vnet_auth_internal.h
  ARGS -max_len=4200 -rss_limit_mb=2048)


# The public hosts the build names, for the test that the library keeps them.
target_compile_definitions(${target} PRIVATE REZ_PUBLIC_LOBBY_HOST="${VNET_PUBLIC_LOBBY_HOST}"
                                             REZ_PUBLIC_STUN_HOST="${VNET_PUBLIC_STUN_HOST}"
                                             REZ_PUBLIC_ROUTE_PROBE="${VNET_PUBLIC_ROUTE_PROBE}")
