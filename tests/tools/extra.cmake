# The driver tests run the built driver on the project's fixture cartridges.
add_dependencies(${target} rez_drive rez_fixtures)
target_compile_definitions(${target} PRIVATE REZ_DRIVE_PATH="$<TARGET_FILE:rez_drive>")

# The translator tests run the built translator on the stand-in cartridge and on fixtures.
add_dependencies(${target} rez_translate rez_standin_rom rez_fixtures)
target_compile_definitions(${target} PRIVATE REZ_TRANSLATE_PATH="$<TARGET_FILE:rez_translate>"
                           REZ_STANDIN_ROM="${REZ_STANDIN_ROM}")
