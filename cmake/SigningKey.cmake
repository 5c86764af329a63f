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
  # A key may end in any byte, but a line ending there more often means a
  # 27-byte key saved with a newline.
  string(SUBSTRING "${hex}" 54 2 last)
  if(last STREQUAL "0a" OR last STREQUAL "0d")
    string(TOUPPER "${last}" last)
    message(WARNING
      "RUXO_SIGNING_KEY_FILE: ${key_file} ends in a line-ending byte (0x${last}) at offset 27; "
      "if the key is 27 bytes and a newline, write it without the newline.")
  endif()
  file(CONFIGURE OUTPUT "${output}"
       CONTENT "/* Generated from the signing key file; scrambled, do not edit. */\n${block}0x0\n"
       @ONLY)
endfunction()

# Sets `out_var` to a description of the key in `key_file` when its bytes
# are those of a key kept in this repository (the development key or a test
# key), which are no secret; otherwise to "". Compares contents, not paths.
function(ruxo_non_secret_key_name key_file out_var)
  set(root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..")
  set(known
    "signing/development.key" "the development key"
    "tests/data/test-signing.key" "the test suite's key"
    "vectors/test-signing.key" "the test vectors' key"
    "vectors/test-signing-2.key" "the test vectors' second key")
  file(READ "${key_file}" bytes HEX)
  set(name "")
  while(known AND name STREQUAL "")
    list(POP_FRONT known path description)
    if(EXISTS "${root}/${path}")
      file(READ "${root}/${path}" candidate HEX)
      if(candidate STREQUAL bytes)
        set(name "${description} (${path})")
      endif()
    endif()
  endwhile()
  set(${out_var} "${name}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED KEY_FILE OR NOT DEFINED OUTPUT)
    message(FATAL_ERROR "usage: cmake -DKEY_FILE=path -DOUTPUT=path -P SigningKey.cmake")
  endif()
  ruxo_scramble_signing_key("${KEY_FILE}" "${OUTPUT}")
endif()
