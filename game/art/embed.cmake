# Writes OUTPUT, a C++ source holding the rival character's sheets as byte arrays:
# cmake -DSHEET=... -DJUMP=... -DOUTPUT=... -P embed.cmake
function(embed_array file name out)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
  set(${out} "const unsigned char ${name}[] = {\n    ${bytes}\n};\nconst size_t ${name}_SIZE = ${size};\n" PARENT_SCOPE)
endfunction()
embed_array(${SHEET} ZV4_BRAK_PNG sheet)
embed_array(${JUMP} ZV4_BRAK_JUMP_PNG jump)
file(WRITE ${OUTPUT}.tmp "// Generated from game/art by game/art/embed.cmake: the rival character's sheets.\n#include \"game/rez_brakka_atlas.h\"\n\n${sheet}\n${jump}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
