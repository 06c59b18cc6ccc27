# cmake -DIMAGE=<cartridge> -DOUT=<source> -P RezAcceptedSha256.cmake
# Writes a source that hands the SHA-256 of the program's cartridge image to the launcher
# bridge before main (the launcher accepts that image). Needs tail(1) on the build machine. The file is rewritten only when its
# text changes.
if(NOT EXISTS "${IMAGE}")
  message(FATAL_ERROR "accepted digest: ${IMAGE} does not exist")
endif()
# The launcher identifies an image by the bytes after its 16-byte iNES header (or after a
# 512-byte copier header): the digest covers the same bytes.
file(SIZE "${IMAGE}" size)
file(READ "${IMAGE}" magic LIMIT 4 HEX)
math(EXPR copier "${size} % 1024")
set(skip 0)
if(size GREATER 16 AND magic STREQUAL "4e45531a")
  set(skip 16)
elseif(size GREATER 16 AND copier EQUAL 512)
  set(skip 512)
endif()
if(skip GREATER 0)
  math(EXPR first "${skip} + 1")
  execute_process(COMMAND tail -c +${first} "${IMAGE}" OUTPUT_FILE "${OUT}.body" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "accepted digest: cannot read ${IMAGE}")
  endif()
  file(SHA256 "${OUT}.body" digest)
  file(REMOVE "${OUT}.body")
else()
  file(SHA256 "${IMAGE}" digest)
endif()
file(WRITE "${OUT}.tmp"
  "// Generated from ${IMAGE}: the accepted SHA-256 of the program's cartridge image.\n"
  "#include \"ui/rez_ui_launcher.h\"\n\n"
  "namespace {\n"
  "const int kAcceptedDigestSet = (rez_ui_launcher_set_accepted_sha256(\"${digest}\"), 0);\n"
  "}  // namespace\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
