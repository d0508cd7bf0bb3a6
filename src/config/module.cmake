# The launcher's version is the project's; the code reads it from this header.
set(version_root ${PROJECT_BINARY_DIR}/generated/version)
configure_file(${PROJECT_SOURCE_DIR}/cmake/launcher_version.hpp.in ${version_root}/config/launcher_version.hpp @ONLY)
target_include_directories(vdk_config PUBLIC ${version_root})
