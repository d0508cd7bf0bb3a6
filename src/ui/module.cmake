vdk_embed(vdk_core logo_png ${CMAKE_CURRENT_SOURCE_DIR}/assets/logo.png)
