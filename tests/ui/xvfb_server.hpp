#pragma once
// A private X server for one test: Xvfb on a display number it picks itself
// (so parallel tests never collide), stopped with the object.
#include <sys/types.h>

#include <string>

namespace vdk::test {

class XvfbServer {
public:
    // Throws std::runtime_error when Xvfb does not come up within a few seconds.
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

private:
    void stop();
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace vdk::test
