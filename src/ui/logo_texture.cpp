/*
 * Holds the logo as one OpenGL texture and queues it into the current ImGui window. Drawing is
 * deferred: draw only records commands that run when the frame is rendered, so the texture must
 * live until then. Ownership travels with the id, and 0 marks an object with nothing to delete.
 */
#include "ui/logo_texture.hpp"

#include <cstdint>
#include <utility>

#include <GL/gl.h>

namespace vdk {

namespace {

void use_premultiplied_blending(const ImDrawList*, const ImDrawCmd*) {
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

LogoTexture::LogoTexture(const RgbaImage& image) {
    GLint previous = 0;
    // Remembered so that the upload leaves the caller's texture binding as it was.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glGenTextures(1, &id_);
    glBindTexture(GL_TEXTURE_2D, id_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Zero means rows follow each other without gaps, as they do in RgbaImage.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

LogoTexture::LogoTexture(LogoTexture&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

LogoTexture::~LogoTexture() {
    if (id_ != 0) glDeleteTextures(1, &id_);
}

void LogoTexture::draw(float size) const {
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->AddCallback(use_premultiplied_blending, nullptr);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(id_)), ImVec2(size, size));
    // Without this reset, the premultiplied blending would carry over to later draw commands.
    draw_list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace vdk
