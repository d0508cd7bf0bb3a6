# Two more launchers and the keys they trust, made here by the openssl
# command line: vellora-vdk-client-keyed trusts "first" and "second", one
# signature by either being enough; vellora-vdk-client-two-of-three trusts
# "first", "second" and "third" and needs signatures by two of them.
# "stranger" is trusted by neither. These are test keys: they are made fresh
# in the build folder and never leave it.
set(VDK_TEST_KEYS_DIR ${PROJECT_BINARY_DIR}/test-release-keys)
find_program(VDK_OPENSSL openssl REQUIRED)
set(test_key_files)
foreach(name first second third stranger)
  set(private ${VDK_TEST_KEYS_DIR}/${name}.key)
  set(public ${VDK_TEST_KEYS_DIR}/${name}.pub)
  add_custom_command(OUTPUT ${private} ${public}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VDK_TEST_KEYS_DIR}
    COMMAND ${VDK_OPENSSL} genpkey -algorithm ed25519 -out ${private}
    COMMAND ${VDK_OPENSSL} pkey -in ${private} -pubout -out ${public}
    COMMENT "Making test release key ${name}"
    VERBATIM)
  list(APPEND test_key_files ${private} ${public})
endforeach()
add_custom_target(vdk_test_release_key_files DEPENDS ${test_key_files})

# A launcher that trusts `keys` with `threshold`: the flow's libraries are
# shared, so each costs one small library and a link.
function(vdk_test_keyed_launcher name threshold)
  set(keys)
  foreach(key ${ARGN})
    list(APPEND keys ${VDK_TEST_KEYS_DIR}/${key}.pub)
  endforeach()
  vdk_release_keys_library(${name}_release_keys THRESHOLD ${threshold} KEYS ${keys})
  add_dependencies(${name}_release_keys vdk_test_release_key_files)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/src/main/main.cpp)
  target_link_libraries(${name} PRIVATE vdk_main vdk_flow ${name}_release_keys)
  add_dependencies(vdk_tests ${name})
endfunction()

vdk_test_keyed_launcher(vellora-vdk-client-keyed 1 first second)
vdk_test_keyed_launcher(vellora-vdk-client-two-of-three 2 first second third)

add_dependencies(vdk_tests vdk_test_release_key_files)
target_compile_definitions(vdk_test_settings INTERFACE
  VDK_KEYED_LAUNCHER_BINARY="$<TARGET_FILE:vellora-vdk-client-keyed>"
  VDK_TWO_OF_THREE_LAUNCHER_BINARY="$<TARGET_FILE:vellora-vdk-client-two-of-three>"
  VDK_TEST_KEYS_DIR="${VDK_TEST_KEYS_DIR}")

# The build's own check of the keys it embeds is run as the build runs it.
target_compile_definitions(vdk_test_settings INTERFACE
  VDK_CMAKE_COMMAND="${CMAKE_COMMAND}"
  VDK_OPENSSL_COMMAND="${VDK_OPENSSL}")
