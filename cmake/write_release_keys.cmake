# cmake -DKEYS="a.pub|b.pub" -DTHRESHOLD=n -DOUT=file.cpp [-DOPENSSL=/usr/bin/openssl] -P write_release_keys.cmake
# Writes the definitions of vdk::built_in_release_keys() and
# vdk::built_in_release_threshold(). A key that is not an Ed25519 public key
# in PEM fails the build: a launcher must never ship trusting a key it cannot
# use. So does a key given twice: it would count twice towards the threshold
# in the vendor's mind, but once in the launcher's. Keys are compared as
# keys, by their key id (the SHA-256 of their DER), never as PEM text: two
# texts can encode one key, and with a threshold of 2 such a pair would make
# a launcher that refuses every release.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" keys "${KEYS}")
if(keys AND NOT OPENSSL)
  message(FATAL_ERROR "release keys are checked with the openssl command, which was not found")
endif()
get_filename_component(der_dir ${OUT} DIRECTORY)
set(der_file ${der_dir}/release-key-check.der)
set(entries "")
set(seen_ids "")
set(seen_keys "")
foreach(key ${keys})
  file(READ ${key} pem)
  string(STRIP "${pem}" pem)
  if(NOT pem MATCHES "^-----BEGIN PUBLIC KEY-----\n[A-Za-z0-9+/=\n]+\n-----END PUBLIC KEY-----$")
    message(FATAL_ERROR "${key} is not a public key in PEM (make one with: openssl pkey -in release.key -pubout -out release.pub)")
  endif()
  execute_process(COMMAND ${OPENSSL} pkey -pubin -in ${key} -noout -text_pub
                  OUTPUT_VARIABLE described RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT described MATCHES "^ED25519 Public-Key")
    message(FATAL_ERROR "${key} is not an Ed25519 public key (make one with: openssl genpkey -algorithm ed25519)")
  endif()
  file(MAKE_DIRECTORY ${der_dir})
  execute_process(COMMAND ${OPENSSL} pkey -pubin -in ${key} -outform DER -out ${der_file}
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${key}: its DER form cannot be written to ${der_file}")
  endif()
  file(SHA256 ${der_file} key_id)
  file(REMOVE ${der_file})
  list(FIND seen_ids ${key_id} earlier)
  if(NOT earlier EQUAL -1)
    list(GET seen_keys ${earlier} earlier_key)
    message(FATAL_ERROR "${key} is a release key given twice (key id ${key_id}, as ${earlier_key}): each key counts once")
  endif()
  list(APPEND seen_ids ${key_id})
  list(APPEND seen_keys ${key})
  string(APPEND entries "        R\"vdk_key(${pem}\n)vdk_key\",\n")
endforeach()

if(entries STREQUAL "")
  set(body "    return {};\n")
else()
  set(body "    static constexpr std::string_view keys[] = {\n${entries}    };\n    return keys;\n")
endif()
set(text "// Generated at build time from the release keys; do not edit.
#include \"config/release_keys.hpp\"

namespace vdk {

std::span<const std::string_view> built_in_release_keys() {
${body}}

std::size_t built_in_release_threshold() { return ${THRESHOLD}; }

}  // namespace vdk
")
# Rewritten only when it changes, so an unchanged key set rebuilds nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  get_filename_component(dir ${OUT} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${OUT} "${text}")
endif()
