# The driver tests run the built driver on the project's fixture cartridges.
add_dependencies(${target} rez_drive rez_fixtures)
target_compile_definitions(${target} PRIVATE REZ_DRIVE_PATH="$<TARGET_FILE:rez_drive>")
