# The product logo, shared by the window and the desktop entry.
vdk_embed(vdk_assets logo_png ${PROJECT_SOURCE_DIR}/assets/logo.png)
