add_dependencies(vdk_tests vdk-release)
target_compile_definitions(vdk_test_settings INTERFACE VDK_RELEASE_BINARY="$<TARGET_FILE:vdk-release>")
