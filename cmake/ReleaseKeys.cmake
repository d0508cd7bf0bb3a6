# vdk_release_keys_library(target THRESHOLD n KEYS key.pub...): a tiny static
# library that defines vdk::built_in_release_keys() with the PEM text of each
# key, in order (none: the launcher takes manifests unsigned), and
# vdk::built_in_release_threshold(), how many of them must sign a manifest.
# Every executable that links the flow (vdk_main) links exactly one of these,
# so one build can make launchers that trust different keys. The source is
# written at build time, so keys the build makes itself (the tests') can be
# embedded too.
set(VDK_WRITE_RELEASE_KEYS ${CMAKE_CURRENT_LIST_DIR}/write_release_keys.cmake)

function(vdk_release_keys_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "THRESHOLD" "KEYS")
  set(keys ${arg_KEYS})
  list(LENGTH keys key_count)
  # A threshold the keys cannot meet would refuse every release, and one
  # without keys would silently build a launcher that checks nothing: both
  # are mistakes to stop here rather than ship.
  if(NOT arg_THRESHOLD MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${target}: the release threshold must be a whole number of at least 1, not \"${arg_THRESHOLD}\"")
  endif()
  if(key_count EQUAL 0 AND NOT arg_THRESHOLD EQUAL 1)
    message(FATAL_ERROR "${target}: a release threshold of ${arg_THRESHOLD} needs release keys (VDK_RELEASE_KEYS)")
  endif()
  if(key_count GREATER 0 AND arg_THRESHOLD GREATER key_count)
    message(FATAL_ERROR "${target}: a release threshold of ${arg_THRESHOLD} needs at least ${arg_THRESHOLD} release keys, ${key_count} given")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/release_keys/${target}.cpp)
  string(REPLACE ";" "|" keys_argument "${keys}")
  find_program(VDK_OPENSSL openssl)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} "-DKEYS=${keys_argument}" "-DTHRESHOLD=${arg_THRESHOLD}" "-DOUT=${out}"
            "-DOPENSSL=${VDK_OPENSSL}" -P ${VDK_WRITE_RELEASE_KEYS}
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
