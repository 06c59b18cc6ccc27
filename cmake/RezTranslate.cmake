# rez_translate_image(NAME name DESCRIPTION file.toml [IMAGE file.nes] [BANK_FILES n]
#                     [OPTIMIZE flag] [DEPENDS target-or-file...])
# Runs the bank translator at build time and makes the OBJECT library rez_image_<name> from its
# output in ${CMAKE_BINARY_DIR}/runtime/generated/<name>/: "<program>_rez.cpp" plus one
# "<program>_rez_bXX.cpp" per 4 KB PRG bank (the program name comes from the description).
# The number of bank files is BANK_FILES, else read from the image's iNES header at configure
# time (the image must then exist), else 0 (a description without a program name: the empty
# image of the interpreter-only host). A program carries one image: link rez_image_<name>'s
# objects into it (target_link_libraries with an OBJECT library adds them), never through a
# STATIC library, so that its definitions come before the runtime's default empty image.
function(rez_translate_image)
  cmake_parse_arguments(ARG "" "NAME;DESCRIPTION;IMAGE;BANK_FILES;OPTIMIZE" "DEPENDS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "rez_translate_image: NAME and DESCRIPTION are required")
  endif()
  set(out ${CMAKE_BINARY_DIR}/runtime/generated/${ARG_NAME})
  file(MAKE_DIRECTORY ${out})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_DESCRIPTION})

  file(STRINGS ${ARG_DESCRIPTION} program_line REGEX "^[ \t]*program[ \t]*=")
  set(program "")
  if(program_line)
    string(REGEX REPLACE "^[ \t]*program[ \t]*=[ \t]*\"([A-Za-z0-9_]*)\".*$" "\\1" program "${program_line}")
  endif()
  if(program STREQUAL "")
    set(prefix none)
    set(banks 0)
  else()
    set(prefix ${program})
    if(DEFINED ARG_BANK_FILES)
      set(banks ${ARG_BANK_FILES})
    elseif(ARG_IMAGE AND EXISTS ${ARG_IMAGE})
      file(READ ${ARG_IMAGE} header LIMIT 5 HEX)
      string(SUBSTRING "${header}" 8 2 prg_units)
      math(EXPR banks "0x${prg_units} * 4")
      if(banks GREATER 128)
        set(banks 128)
      endif()
    else()
      message(FATAL_ERROR "rez_translate_image(${ARG_NAME}): give BANK_FILES or an existing IMAGE")
    endif()
  endif()

  set(sources ${out}/${prefix}_rez.cpp)
  if(banks GREATER 0)
    math(EXPR last "${banks} - 1")
    foreach(bank RANGE ${last})
      math(EXPR hex "${bank}" OUTPUT_FORMAT HEXADECIMAL)
      string(SUBSTRING "${hex}" 2 -1 hex)
      string(TOUPPER "${hex}" hex)
      string(LENGTH "${hex}" hex_length)
      if(hex_length LESS 2)
        set(hex "0${hex}")
      endif()
      list(APPEND sources ${out}/${prefix}_rez_b${hex}.cpp)
    endforeach()
  endif()

  set(command $<TARGET_FILE:rez_translate> --description ${ARG_DESCRIPTION} --out ${out}
              --bank-files ${banks})
  set(depends rez_translate ${ARG_DESCRIPTION} ${ARG_DEPENDS})
  if(ARG_IMAGE)
    list(APPEND command --image ${ARG_IMAGE})
    list(APPEND depends ${ARG_IMAGE})
  endif()
  # The translator leaves unchanged files alone; the stamp keeps the rule from running again.
  add_custom_command(
    OUTPUT ${out}/translated.stamp
    BYPRODUCTS ${sources}
    COMMAND ${command}
    COMMAND ${CMAKE_COMMAND} -E touch ${out}/translated.stamp
    DEPENDS ${depends}
    COMMENT "Translating ${ARG_NAME}"
    VERBATIM)
  add_custom_target(rez_image_${ARG_NAME}_sources DEPENDS ${out}/translated.stamp)
  add_library(rez_image_${ARG_NAME} OBJECT ${sources})
  add_dependencies(rez_image_${ARG_NAME} rez_image_${ARG_NAME}_sources)
  target_include_directories(rez_image_${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  # Chunks are long runs of straight-line code; keep them optimised even in debug builds (-O2,
  # or the OPTIMIZE flag: an image built for a test alone takes half the time at -O1).
  if(NOT ARG_OPTIMIZE)
    set(ARG_OPTIMIZE -O2)
  endif()
  target_compile_options(rez_image_${ARG_NAME} PRIVATE ${ARG_OPTIMIZE})
endfunction()
