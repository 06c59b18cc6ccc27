# The two-process link tests run the small peer program below.
add_executable(vnet_link_peer ${CMAKE_CURRENT_LIST_DIR}/link_peer/vnet_link_peer.cpp)
target_link_libraries(vnet_link_peer PRIVATE net)
add_dependencies(${target} vnet_link_peer)
target_compile_definitions(${target} PRIVATE VNET_LINK_PEER="$<TARGET_FILE:vnet_link_peer>")
