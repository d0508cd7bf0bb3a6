// The real launcher binary, started the way a user starts it, in a throwaway
// HOME with no display and an update server that does not answer.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// A line break at the end of the text adds no empty last line, and a last line without one is
// still returned.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class LauncherBinary : public ::testing::Test {
protected:
    TempDir home;
    TempDir elsewhere;  // the launcher is started from a folder outside HOME
    // Tests add or erase variables here before calling run(), which hands the map to the new
    // process.
    std::map<std::string, std::string> env = {
        {"HOME", home.path().string()},
        {"PATH", "/usr/bin:/bin"},
        {"VDK_UPDATE_URL", "http://127.0.0.1:1"},  // nothing listens there
    };

    fs::path log_path() const { return home / ".vellora-vdk-client" / "launcher.log"; }

    test::ProcessResult run() {
        test::ProcessOptions options;
        options.environment = env;
        options.working_dir = elsewhere.path();
        auto result = test::run_process({VDK_LAUNCHER_BINARY}, options);
        // EXPECT is used because the ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_FALSE(result.timed_out);
        // A UI that cannot open is no failure of the program: after the headless fallback it still
        // exits with 0.
        EXPECT_EQ(result.exit_code, 0);
        return result;
    }
};

// The headless fallback leaves these lines, in this order, whatever else the run logs.
void expect_headless_fallback(const std::vector<std::string>& lines) {
    // Searched for within a line rather than matched against all of it, because other text such as
    // the time stands in front of the level.
    const std::regex expected[] = {
        std::regex(R"( INFO vdk_launcher: Starting UI\.\.\.$)"),
        std::regex(R"( INFO vdk_launcher: .*OpenGL window.*$)"),
        std::regex(R"( WARN vdk_launcher: .*(UI error: .+)$)"),
        std::regex(R"(ERROR vdk_launcher: UI failed: UI error: .+$)"),
        std::regex(R"( WARN vdk_launcher: Falling back to headless mode\.\.\.$)"),
    };
    // Index of the pattern awaited next. A line moves it on by one at most and other lines are
    // passed over, so the five patterns must appear in order but not side by side. The size test
    // comes first so that nothing is read past the array once all are found.
    std::size_t next = 0;
    for (const auto& line : lines) {
        if (next < std::size(expected) && std::regex_search(line, expected[next])) ++next;
    }
    EXPECT_EQ(next, std::size(expected)) << "missing fallback line " << next;
}

TEST_F(LauncherBinary, HeadlessRunWritesAFreshLogInTheLineFormat) {
    // Left there to show that a new run starts the log afresh instead of adding to it.
    write_file(log_path(), "a line of an earlier run\n");
    auto result = run();

    const auto log_lines = lines_of(read_file(log_path()));
    ASSERT_FALSE(log_lines.empty());
    // Levels are padded on the left to five characters, hence the space before INFO and WARN, and
    // the time has six decimal places.
    const std::regex line_format(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) vdk_launcher(::[a-z_]+)?: .*$)");
    for (const auto& line : log_lines) {
        EXPECT_TRUE(std::regex_match(line, line_format)) << line;
        EXPECT_EQ(line.find("earlier run"), std::string::npos);
    }
    expect_headless_fallback(log_lines);

    EXPECT_EQ(result.out, "") << "with a log file nothing goes to standard output";
    const auto err_lines = lines_of(result.err);
    // The update attempt may leave one line on standard error or none, but nothing else may appear
    // there.
    ASSERT_LE(err_lines.size(), 1u) << result.err;
    if (!err_lines.empty()) {
        EXPECT_TRUE(err_lines[0].starts_with("ERROR: Update failed: ")) << result.err;
    }
}

TEST_F(LauncherBinary, WithoutALogFileLinesGoToStandardOutputColouredUnlessNoColor) {
    // A plain file in this place means the folder for the log cannot be created, which forces the
    // run to do without a log file.
    write_file(home / ".vellora-vdk-client", "a file where the install root should be");
    struct Case {
        std::optional<std::string> no_color;
        bool coloured;
    };
    // An empty NO_COLOR counts as not set; the value 1 turns the colours off.
    for (const Case& c : {Case{std::nullopt, true}, Case{"", true}, Case{"1", false}}) {
        // The map outlives each round, so the value of the previous case has to go first.
        env.erase("NO_COLOR");
        if (c.no_color) env["NO_COLOR"] = *c.no_color;
        auto result = run();
        // Removes colour sequences such as ESC[32m, which could otherwise split the text the
        // patterns look for.
        const std::string plain = std::regex_replace(result.out, std::regex("\033\\[[0-9;]*m"), "");
        expect_headless_fallback(lines_of(plain));
        EXPECT_EQ(result.out.find("\033[") != std::string::npos, c.coloured) << result.out;
    }
}

TEST_F(LauncherBinary, AnUnparseableLogFilterSilencesTheFallbackWithOneNotice) {
    write_file(home / ".vellora-vdk-client", "a file where the install root should be");
    env["VDK_LOG"] = "vdk_launcher=loud";
    auto result = run();
    // A filter that cannot be read does not fall back to the default level: even the errors of the
    // failed UI stay out of the output.
    EXPECT_EQ(result.out, "");
    const auto err_lines = lines_of(result.err);
    ASSERT_FALSE(err_lines.empty());
    // The first line has to name the variable and quote its value, so a user can tell which
    // setting to correct.
    EXPECT_NE(err_lines[0].find("VDK_LOG"), std::string::npos);
    EXPECT_NE(err_lines[0].find("vdk_launcher=loud"), std::string::npos);
    EXPECT_NE(err_lines[0].find("loud"), std::string::npos);
}

TEST_F(LauncherBinary, AVerboseFilterDoesNotReachTheLogFile) {
    env["VDK_LOG"] = "trace";
    run();
    for (const auto& line : lines_of(read_file(log_path()))) {
        // The spaces around the word match the level column, so a message that merely contains the
        // word in another form does not count.
        EXPECT_EQ(line.find(" DEBUG "), std::string::npos) << line;
        EXPECT_EQ(line.find(" TRACE "), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace vdk
