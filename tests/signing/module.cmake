# A second launcher, vellora-vdk-client-keyed, that trusts two release keys
# made here by the openssl command line, and a third key it does not trust.
# These are test keys: they are made fresh in the build folder and never leave it.
set(VDK_TEST_KEYS_DIR ${PROJECT_BINARY_DIR}/test-release-keys)
find_program(VDK_OPENSSL openssl REQUIRED)
set(test_key_files)
foreach(name first second stranger)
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

vdk_release_keys_library(vdk_test_release_keys ${VDK_TEST_KEYS_DIR}/first.pub ${VDK_TEST_KEYS_DIR}/second.pub)
add_dependencies(vdk_test_release_keys vdk_test_release_key_files)

add_executable(vellora-vdk-client-keyed ${PROJECT_SOURCE_DIR}/src/main/main.cpp)
target_link_libraries(vellora-vdk-client-keyed PRIVATE vdk_main vdk_flow vdk_test_release_keys)

add_dependencies(vdk_tests vellora-vdk-client-keyed vdk_test_release_key_files)
target_compile_definitions(vdk_test_settings INTERFACE
  VDK_KEYED_LAUNCHER_BINARY="$<TARGET_FILE:vellora-vdk-client-keyed>"
  VDK_TEST_KEYS_DIR="${VDK_TEST_KEYS_DIR}")
