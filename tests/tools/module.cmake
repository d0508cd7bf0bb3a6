add_dependencies(vdk_tests vdk-release)
target_compile_definitions(vdk_tests PRIVATE VDK_RELEASE_BINARY="$<TARGET_FILE:vdk-release>")
