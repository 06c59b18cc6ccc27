# The boot benchmark starts the launcher test host (tests/launcher/extra.cmake).
if(TARGET launcher_testhost)
  target_compile_definitions(${target} PRIVATE REZ_LAUNCHER_TESTHOST="$<TARGET_FILE:launcher_testhost>")
  add_dependencies(${target} launcher_testhost)
else()
  target_compile_definitions(${target} PRIVATE REZ_LAUNCHER_TESTHOST="launcher_testhost")
endif()
