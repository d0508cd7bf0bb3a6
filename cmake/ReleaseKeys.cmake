# vdk_release_keys_library(target key.pub...): a tiny static library that
# defines vdk::built_in_release_keys() with the PEM text of each key, in
# order (none: the launcher takes manifests unsigned). Every executable that
# links the flow (vdk_main) links exactly one of these, so one build can make launchers
# that trust different keys. The source is written at build time, so keys the
# build makes itself (the tests') can be embedded too.
set(VDK_WRITE_RELEASE_KEYS ${CMAKE_CURRENT_LIST_DIR}/write_release_keys.cmake)

function(vdk_release_keys_library target)
  set(keys ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/release_keys/${target}.cpp)
  string(REPLACE ";" "|" keys_argument "${keys}")
  find_program(VDK_OPENSSL openssl)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} "-DKEYS=${keys_argument}" "-DOUT=${out}" "-DOPENSSL=${VDK_OPENSSL}"
            -P ${VDK_WRITE_RELEASE_KEYS}
    DEPENDS ${keys} ${VDK_WRITE_RELEASE_KEYS}
    COMMENT "Embedding release keys into ${target}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_link_libraries(${target} PRIVATE vdk_config)
endfunction()

# The keys a vendor builds in: -DVDK_RELEASE_KEYS="keys/a.pub;keys/b.pub"
# (relative paths are taken from the source folder).
function(vdk_configured_release_keys out_var)
  set(keys)
  foreach(key ${VDK_RELEASE_KEYS})
    get_filename_component(absolute ${key} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
    if(NOT EXISTS ${absolute})
      message(FATAL_ERROR "VDK_RELEASE_KEYS: ${absolute} does not exist")
    endif()
    list(APPEND keys ${absolute})
  endforeach()
  set(${out_var} ${keys} PARENT_SCOPE)
endfunction()
