#include "main/logging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "common/fatal.hpp"
#include "common/log.hpp"
#include "common/log_handover.hpp"
#include "common/own_file.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "common/write_all.hpp"
#include "config/paths.hpp"
#include "main/log_filter.hpp"

namespace vdk {

namespace {

std::string_view level_text(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "TRACE";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return " INFO";
        case spdlog::level::warn: return " WARN";
        default: return "ERROR";
    }
}

std::string_view level_colour(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "\033[35m";
        case spdlog::level::debug: return "\033[34m";
        case spdlog::level::info: return "\033[32m";
        case spdlog::level::warn: return "\033[33m";
        default: return "\033[31m";
    }
}

// "2026-03-01T08:15:42.123456Z  INFO vdk_launcher: message"; the level is
// marked as the colour range for a colouring sink.
class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        using namespace std::chrono;
        const auto since_epoch = msg.time.time_since_epoch();
        const auto secs = duration_cast<seconds>(since_epoch);
        const auto micros = duration_cast<microseconds>(since_epoch - secs).count();
        const std::time_t t = static_cast<std::time_t>(secs.count());
        std::tm utc{};
        ::gmtime_r(&t, &utc);
        fmt::format_to(std::back_inserter(dest), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z ",
                       utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                       utc.tm_sec, micros);
        msg.color_range_start = dest.size();
        const auto level = level_text(msg.level);
        dest.append(level.data(), level.data() + level.size());
        msg.color_range_end = dest.size();
        fmt::format_to(std::back_inserter(dest), " {}: ", msg.logger_name);
        dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
        dest.push_back('\n');
    }
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// Writes each line with a single write(2), so the file is never behind the
// program and lines of different threads never interleave.
class FdSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    FdSink(UniqueFd fd, bool colour) : fd_(std::move(fd)), colour_(colour) {
        set_formatter(std::make_unique<LineFormatter>());
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        std::string out;
        if (colour_ && msg.color_range_end > msg.color_range_start) {
            const std::string_view text(line.data(), line.size());
            out.append(text.substr(0, msg.color_range_start));
            out.append(level_colour(msg.level));
            out.append(text.substr(msg.color_range_start, msg.color_range_end - msg.color_range_start));
            out.append("\033[0m");
            out.append(text.substr(msg.color_range_end));
        } else {
            out.assign(line.data(), line.size());
        }
        // A log that cannot be written is not worth stopping for.
        (void)write_all(fd_.get(), out.data(), out.size());
    }
    void flush_() override {}

private:
    UniqueFd fd_;
    bool colour_;
};

// Reads VDK_LOG for the standard-output fallback, telling on standard error
// when it cannot be used.
LogFilter stdout_filter() {
    const char* value = std::getenv("VDK_LOG");
    if (value == nullptr) return LogFilter::default_filter();
    if (!is_valid_utf8(value)) {
        std::fputs("VDK_LOG is not valid UTF-8; showing INFO and above\n", stderr);
        return LogFilter::default_filter();
    }
    auto parsed = LogFilter::parse(value);
    if (!parsed) {
        std::string notice = "Invalid VDK_LOG=\"" + std::string(value) + "\": " + parsed.error() +
                             "; no log lines will be shown\n";
        std::fputs(notice.c_str(), stderr);
        return LogFilter::silent();
    }
    return *parsed;
}

bool colour_wanted() {
    const char* no_colour = std::getenv("NO_COLOR");
    return no_colour == nullptr || no_colour[0] == '\0';
}

void install(std::shared_ptr<spdlog::sinks::sink> sink, const LogFilter& filter) {
    spdlog::drop_all();
    for (std::string_view target : log::ALL_TARGETS) {
        auto logger = std::make_shared<spdlog::logger>(std::string(target), sink);
        logger->set_level(filter.level_for(target));
        logger->flush_on(spdlog::level::trace);
        if (target == log::MAIN) {
            spdlog::set_default_logger(logger);
        } else {
            spdlog::register_logger(logger);
        }
    }
}

// True when this image was started by a hand-over from an earlier image of
// this run. The marker is removed before any other thread exists, so it never
// reaches the application's environment.
bool take_log_handover_marker() {
    const bool handover = std::getenv(LOG_HANDOVER_VARIABLE) != nullptr;
    ::unsetenv(LOG_HANDOVER_VARIABLE);
    return handover;
}

// launcher.log: emptied on a normal start, continued after a hand-over. A
// link, a FIFO or a device at its name is replaced by a fresh file; only a
// folder there (or a folder that cannot be written) leaves no log file.
// O_APPEND: a second launcher started meanwhile empties the file too, and
// lines then follow one another instead of overwriting each other.
UniqueFd open_log_file(const std::filesystem::path& path, bool continue_log) {
    auto file = open_own_file(path, O_WRONLY | O_CREAT | O_APPEND | (continue_log ? 0 : O_TRUNC));
    return file ? std::move(*file) : UniqueFd();
}

}  // namespace

void init_logging() {
    const bool continue_log = take_log_handover_marker();
    const std::filesystem::path log_path = log_file_path();
    std::error_code ignored;
    std::filesystem::create_directories(log_path.parent_path(), ignored);
    try {
        UniqueFd file = open_log_file(log_path, continue_log);
        if (file) {
            // The file always takes INFO and above, whatever the environment says.
            install(std::make_shared<FdSink>(std::move(file), false), LogFilter::default_filter());
            return;
        }
        UniqueFd out(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
        if (!out) out.reset(STDOUT_FILENO);
        install(std::make_shared<FdSink>(std::move(out), colour_wanted()), stdout_filter());
    } catch (const spdlog::spdlog_ex& e) {
        throw Fatal(std::string("Cannot install the logger: ") + e.what());
    }
}

}  // namespace vdk
