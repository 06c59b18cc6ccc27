# Windows: the system libraries behind the platform's Windows sources (sockets, IP Helper,
# the random source, the shell's URL opener).
if(WIN32)
  target_link_libraries(${name} PUBLIC ws2_32 iphlpapi bcrypt shell32)
endif()
