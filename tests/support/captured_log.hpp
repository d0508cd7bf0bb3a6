#pragma once
// Captures what one of the launcher's log targets writes while it lives, as
// "<level> <target>: <text>" lines.
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace vdk::test {

class CapturedLog {
public:
    explicit CapturedLog(std::string_view target) : target_(target) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink->set_pattern("%l %n: %v");
        spdlog::drop(target_);
        spdlog::register_logger(std::make_shared<spdlog::logger>(target_, sink));
    }
    ~CapturedLog() { spdlog::drop(target_); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::string text() const { return stream_.str(); }

private:
    std::string target_;
    std::ostringstream stream_;
};

}  // namespace vdk::test
