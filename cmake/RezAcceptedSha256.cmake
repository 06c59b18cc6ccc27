# cmake -DIMAGE=<cartridge> -DOUT=<source> -P RezAcceptedSha256.cmake
# Writes a source that hands the SHA-256 of the program's cartridge image to the launcher
# bridge before main (the launcher accepts that image). The file is rewritten only when its
# text changes.
if(NOT EXISTS "${IMAGE}")
  message(FATAL_ERROR "accepted digest: ${IMAGE} does not exist")
endif()
file(SHA256 "${IMAGE}" digest)
file(WRITE "${OUT}.tmp"
  "// Generated from ${IMAGE}: the accepted SHA-256 of the program's cartridge image.\n"
  "#include \"ui/rez_ui_launcher.h\"\n\n"
  "namespace {\n"
  "const int kAcceptedDigestSet = (rez_ui_launcher_set_accepted_sha256(\"${digest}\"), 0);\n"
  "}  // namespace\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
