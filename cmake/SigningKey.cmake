# Checks a signing key file and writes its scrambled block.
#
# The key file holds exactly the 28 key bytes. The block written to
# OUTPUT is a C initializer list of 29 bytes: each key byte's bitwise
# complement, then a zero byte. Keys with a 0x00 byte (not a valid key byte)
# or a 0xFF byte (whose complement is zero and would end the block early) are
# refused. Messages name offsets and sizes, never key bytes.
#
# Used by the project's configure step, and callable on its own:
#   cmake -DKEY_FILE=path -DOUTPUT=path -P cmake/SigningKey.cmake

function(ruxo_scramble_signing_key key_file output)
  if(NOT EXISTS "${key_file}" OR IS_DIRECTORY "${key_file}")
    message(FATAL_ERROR "RUXO_SIGNING_KEY_FILE: no such file: ${key_file}")
  endif()
  file(SIZE "${key_file}" size)
  if(NOT size EQUAL 28)
    message(FATAL_ERROR
      "RUXO_SIGNING_KEY_FILE: ${key_file} holds ${size} bytes; the signing key is "
      "exactly 28 bytes (a trailing newline is the usual cause of 29).")
  endif()
  file(READ "${key_file}" hex HEX)
  set(block "")
  foreach(offset RANGE 0 27)
    math(EXPR at "${offset} * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    if(byte STREQUAL "00")
      message(FATAL_ERROR
        "RUXO_SIGNING_KEY_FILE: ${key_file} has a 0x00 byte at offset ${offset}; "
        "key bytes must not be zero.")
    elseif(byte STREQUAL "ff")
      message(FATAL_ERROR
        "RUXO_SIGNING_KEY_FILE: ${key_file} has a 0xFF byte at offset ${offset}; "
        "such a byte would cut the stored key short, so it is refused.")
    endif()
    math(EXPR scrambled "255 - 0x${byte}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND block "${scrambled}, ")
  endforeach()
  file(CONFIGURE OUTPUT "${output}"
       CONTENT "/* Generated from the signing key file; scrambled, do not edit. */\n${block}0x0\n"
       @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED KEY_FILE OR NOT DEFINED OUTPUT)
    message(FATAL_ERROR "usage: cmake -DKEY_FILE=path -DOUTPUT=path -P SigningKey.cmake")
  endif()
  ruxo_scramble_signing_key("${KEY_FILE}" "${OUTPUT}")
endif()
