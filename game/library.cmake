# The game mods reach the host's control port (rez_tcp_register) and the in-game menu record.
target_link_libraries(${name} PUBLIC host)
