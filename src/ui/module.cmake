# The launcher window: GLFW and Dear ImGui over OpenGL. The toolkit's GLFW and
# OpenGL3 backends ship as sources in the Debian package and are compiled here;
# the fonts are embedded so nothing is read from the user's system.
find_package(OpenGL REQUIRED)
pkg_check_modules(GLFW3 REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

set(VDK_IMGUI_BACKENDS /usr/share/doc/libimgui-dev/examples/backends)
set(VDK_IMGUI_BACKEND_SOURCES
  ${VDK_IMGUI_BACKENDS}/imgui_impl_glfw.cpp
  ${VDK_IMGUI_BACKENDS}/imgui_impl_opengl3.cpp)
foreach(backend_source ${VDK_IMGUI_BACKEND_SOURCES})
  if(NOT EXISTS ${backend_source})
    message(FATAL_ERROR "${backend_source} is missing: reinstall libimgui-dev "
                        "(a dpkg path-exclude for /usr/share/doc drops it)")
  endif()
endforeach()
target_sources(vdk_ui PRIVATE ${VDK_IMGUI_BACKEND_SOURCES})
# Third-party code: its warnings are not ours to fix.
set_source_files_properties(${VDK_IMGUI_BACKEND_SOURCES} PROPERTIES COMPILE_OPTIONS "-w")
# The toolkit's OpenGL loader writes one entry past the array it indexes inside
# a union; the write stays within the union, and tests/ubsan.supp names it.
vdk_sanitize_recoverable(${VDK_IMGUI_BACKENDS}/imgui_impl_opengl3.cpp)
target_include_directories(vdk_ui PRIVATE ${IMGUI_INCLUDEDIR}/backends)
target_link_libraries(vdk_ui PUBLIC PkgConfig::GLFW3 PkgConfig::IMGUI PkgConfig::X11 OpenGL::GL ${CMAKE_DL_LIBS})

vdk_embed(vdk_ui font_regular /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
vdk_embed(vdk_ui font_bold /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)
