# The program's boot benchmark starts the built zorvan4.
if(TARGET zorvan4)
  target_compile_definitions(${target} PRIVATE REZ_ZORVAN4="$<TARGET_FILE:zorvan4>")
  add_dependencies(${target} zorvan4)
else()
  target_compile_definitions(${target} PRIVATE REZ_ZORVAN4="zorvan4")
endif()
