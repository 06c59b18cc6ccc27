# Windows: the system libraries behind the platform's Windows sources (sockets, IP Helper,
# the random source, the shell's URL opener, the user's data protection, normalisation, the
# common item dialogs through COM).
if(WIN32)
  target_link_libraries(${name} PUBLIC ws2_32 iphlpapi bcrypt shell32 crypt32 normaliz ole32 uuid)
else()
  # The user's secret store: the freedesktop Secret Service through libsecret.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  # Private: the header of the secret store names no libsecret type; consumers link it only.
  target_link_libraries(${name} PRIVATE PkgConfig::LIBSECRET)
  target_compile_definitions(${name} PRIVATE PL_SECRET_LIBSECRET=1)
  # Unicode normalisation and case folding of file names: ICU.
  pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
  target_link_libraries(${name} PUBLIC PkgConfig::ICU_UC)
endif()
