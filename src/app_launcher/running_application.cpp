#include "app_launcher/running_application.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/read_all.hpp"
#include "common/unique_fd.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

// The kernel's mark on the link of an executable deleted (or replaced) since it started.
constexpr std::string_view DELETED_MARK = " (deleted)";

// Enough of a command line for an interpreter, its options and its script.
constexpr std::size_t CMDLINE_READ = 64 * 1024;

// Strictly below `root`: both absolute and without links or dots.
bool is_inside(const fs::path& path, const fs::path& root) {
    const auto [in_root, in_path] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return in_root == root.end() && in_path != path.end();
}

std::optional<pid_t> pid_of(const fs::path& entry) {
    const std::string name = entry.filename().string();
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

bool owned_by_user(const fs::path& process) {
    struct stat info {};
    return ::stat(process.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

std::optional<fs::path> link_of(const fs::path& link) {
    std::error_code error;
    fs::path target = fs::read_symlink(link, error);
    if (error) return std::nullopt;
    return target;
}

bool runs_executable_inside(const fs::path& process, const fs::path& root) {
    const auto exe = link_of(process / "exe");
    if (!exe) return false;
    std::string text = exe->native();
    if (text.ends_with(DELETED_MARK)) text.resize(text.size() - DELETED_MARK.size());
    return is_inside(fs::path(text), root);
}

std::vector<std::string> arguments_of(const fs::path& process) {
    const UniqueFd fd(::open((process / "cmdline").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    std::string bytes(CMDLINE_READ, '\0');
    const auto read = read_all(fd.get(), bytes.data(), bytes.size());
    if (!read) return {};
    bytes.resize(*read);
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        arguments.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// The script an interpreter runs: how the kernel starts a "#!" file, which
// puts the interpreter first, then its one option if the line has one, then
// the script's path as it was executed.
bool runs_script_inside(const fs::path& process, const fs::path& root) {
    const std::vector<std::string> arguments = arguments_of(process);
    const auto script = std::find_if(arguments.begin() + std::min<std::size_t>(1, arguments.size()),
                                     arguments.end(), [](const std::string& a) { return !a.starts_with('-'); });
    if (script == arguments.end() || script->empty()) return false;
    fs::path path(*script);
    if (path.is_relative()) {
        const auto cwd = link_of(process / "cwd");
        if (!cwd) return false;
        path = *cwd / path;
    }
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    if (error || !is_inside(real, root)) return false;
    const fs::file_status status = fs::status(real, error);
    constexpr auto any_execute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return !error && fs::is_regular_file(status) && (status.permissions() & any_execute) != fs::perms::none;
}

}  // namespace

std::optional<pid_t> process_running_from(const fs::path& root) {
    std::error_code error;
    // /proc names executables by their real paths: the root is compared as
    // the same, a HOME reached through a link included.
    fs::path real_root = fs::weakly_canonical(root, error);
    if (error) real_root = root;
    const pid_t self = ::getpid();
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::optional<pid_t> pid = pid_of(it->path());
        if (!pid || *pid == self || !owned_by_user(it->path())) continue;
        if (runs_executable_inside(it->path(), real_root) || runs_script_inside(it->path(), real_root)) return pid;
    }
    return std::nullopt;
}

}  // namespace vdk
