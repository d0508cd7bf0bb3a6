#include "e2e/e2e_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/constants.hpp"
#include "support/files.hpp"

namespace vdk::test {

namespace fs = std::filesystem;

namespace {

// The application stand-in: records its arguments, its parent (the launcher
// that started it) and every VDK_ variable, then ends. The record comes last,
// by a program the script is replaced with: once it is there, nothing runs
// from the install root any more, so the next start is free to update.
std::string app_script(const fs::path& record) {
    // The record appears under its final name by rename, so a reader never sees it half written.
    // The line in ".starts" is appended before that, so the count already includes a start whose
    // record is visible. /proc cmdline ends each argument with a NUL, so a launcher started
    // without arguments gives parent_argc=1. The path sits in single quotes and must not contain
    // one.
    return "#!/bin/sh\n"
           "rec='" + record.string() + "'\n"
           "{\n"
           "  echo \"argc=$#\"\n"
           "  echo \"parent_exe=$(readlink /proc/$PPID/exe)\"\n"
           "  echo \"parent_argc=$(tr -cd '\\000' < /proc/$PPID/cmdline | wc -c)\"\n"
           "  env | grep '^VDK_' | sort\n"
           "} > \"$rec.tmp\"\n"
           "echo started >> \"$rec.starts\"\n"
           "exec mv \"$rec.tmp\" \"$rec\"\n";
}

// Replaces all permission bits rather than adding some, so a mode of 0644 takes the executable bit
// away.
void make_executable(const fs::path& path, fs::perms mode) { fs::permissions(path, mode); }

}  // namespace

// The served folder is created before the server that is given it. copy_file has no overwrite
// option here, so it throws if the launcher copy already exists.
LauncherE2ETest::LauncherE2ETest() {
    fs::create_directories(home());
    fs::create_directories(downloads());
    fs::create_directories(served());
    fs::create_directories(record_file().parent_path());
    fs::create_directories(temp_folder());
    work_ = root_ / "work";
    fs::create_directories(work_);
    fs::copy_file(VDK_LAUNCHER_BINARY, downloaded_launcher());
    server_ = std::make_unique<HttpServer>(served());
}

// A negative descriptor means no port is held.
LauncherE2ETest::~LauncherE2ETest() {
    server_.reset();
    if (held_port_fd_ >= 0) ::close(held_port_fd_);
}

// Uses EXPECT checks throughout, so one failure does not hide the later ones.
void LauncherE2ETest::TearDown() {
    // A launcher ends with its run; give a killed one a moment to be reaped.
    std::vector<int> running = launcher_processes();
    // Polls every 50 ms for at most 10 seconds, and leaves at once when no launcher is running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running = launcher_processes();
    }
    EXPECT_EQ(running, std::vector<int>{}) << "launchers of this test still running";
    // Killed only after being reported, so a survivor fails this test but cannot disturb the
    // following ones.
    for (const int pid : running) ::kill(pid, SIGKILL);

    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    {
        // run_launcher appends to this list under the same mutex.
        std::lock_guard lock(written_outside_mutex_);
        EXPECT_EQ(written_outside_, std::vector<std::string>{}) << "changed by a launcher outside HOME and downloads";
    }
    if (server_) {
        EXPECT_EQ(server_->unexpected_requests(), std::vector<std::string>{});
        // Calling expect_requests with an empty list counts as a declaration, which is how a test
        // states that it expects no traffic at all.
        if (launcher_started_ && !traffic_declared_) {
            ADD_FAILURE() << "a test that starts the launcher declares the requests it expects (expect_requests)";
        }
        EXPECT_EQ(traffic_differences(), std::vector<std::string>{});
    }
}

// Exempts a path from leftovers() without requiring that it exists. The comparison is by exact
// path, so build it from home() or downloads(). An exempted folder covers its contents, because
// the walk does not enter it.
void LauncherE2ETest::expect_left_behind(const fs::path& path) { left_behind_.push_back(path); }

void LauncherE2ETest::expect_requests(const std::vector<std::string>& paths) { declare_requests(paths, false); }

// Ranged means that the request carries a Range header.
void LauncherE2ETest::expect_ranged_requests(const std::vector<std::string>& paths) { declare_requests(paths, true); }

// Calls add up: declaring "/version.json" in two calls, or twice in one list, expects two requests
// for it.
void LauncherE2ETest::declare_requests(const std::vector<std::string>& paths, bool ranged) {
    traffic_declared_ = true;
    for (const std::string& path : paths) ++expected_requests_[{path, ranged}];
}

// Returns one line per path whose count is off, in either direction. With "/version.json" declared
// once and fetched twice, the result is "/version.json: asked for 2 times, expected 1".
std::vector<std::string> LauncherE2ETest::traffic_differences() const {
    struct Counts {
        std::size_t got = 0;
        std::size_t expected = 0;
    };
    // Missing keys start at zero on both sides, so a request nobody declared and a declared one
    // that never came both end up as entries here.
    std::map<RequestKey, Counts> counts;
    for (const RecordedRequest& request : server_->all_requests()) {
        // Any other method is a request no test declares.
        const std::string path = request.method == "GET" ? request.path : request.method + " " + request.path;
        // A path fetched once whole and once with a Range header gives two separate keys, each
        // needing its own declaration.
        ++counts[{path, request.headers.contains("range")}].got;
    }
    for (const auto& [key, expected] : expected_requests_) counts[key].expected = expected;
    std::vector<std::string> differences;
    for (const auto& [key, count] : counts) {
        if (count.got == count.expected) continue;
        differences.push_back(key.first + (key.second ? " (ranged)" : "") + ": asked for " + std::to_string(count.got) +
                              " times, expected " + std::to_string(count.expected));
    }
    return differences;
}

// Walks home and downloads for files or folders that should have been renamed or removed, and
// returns those not exempted by expect_left_behind, relative to the sandbox root.
std::vector<std::string> LauncherE2ETest::leftovers() const {
    // The names the launcher gives what it writes before renaming it into
    // place: ".<name>.tmp-<unique>" and ".<name>.staging-<unique>".
    static const std::regex sibling(R"(^\..+\.(tmp|staging)-.+)");
    std::vector<std::string> found;
    for (const fs::path& top : {home(), downloads()}) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            const fs::path& path = it->path();
            const std::string name = path.filename().string();
            // Three ways to count as left over: the temporary name pattern, a ".resume" suffix, or
            // sitting directly in the install root's temp folder under whatever name.
            // ".app.staging-7f" matches the pattern; "app.staging-7f" does not, as the leading dot
            // is required.
            const bool left = std::regex_match(name, sibling) || name.ends_with(".resume") ||
                              path.parent_path() == install_root() / "temp";
            if (!left) continue;
            // Reports a leftover folder as a single entry instead of listing everything inside it.
            it.disable_recursion_pending();
            if (std::find(left_behind_.begin(), left_behind_.end(), path) == left_behind_.end()) {
                found.push_back(fs::relative(path, root_.path()).string());
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Takes a snapshot of everything in the sandbox except home, downloads and the record folder, for
// run_launcher to compare. Regular files carry their size and modification time, so a rewrite with
// the same length still shows; folders and links appear by name only.
std::vector<std::string> LauncherE2ETest::sandbox_outside() const {
    std::vector<std::string> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root_.path(), fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path relative = fs::relative(it->path(), root_.path());
        const std::string top = relative.begin()->string();
        // Only the first path component is compared, so a folder with one of these names deeper in
        // the tree is still part of the snapshot.
        if (top == home_name_ || top == downloads().filename().string() ||
            top == record_file().parent_path().filename().string()) {
            it.disable_recursion_pending();
            continue;
        }
        std::string entry = relative.string();
        struct stat info {};
        // lstat does not follow links, so a symbolic link is listed as itself and not with the
        // size of its target.
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            entry += " (" + std::to_string(info.st_size) + " bytes, modified at " + std::to_string(info.st_mtim.tv_sec) +
                     "." + std::to_string(info.st_mtim.tv_nsec) + ")";
        }
        entries.push_back(std::move(entry));
    }
    // set_symmetric_difference in run_launcher requires sorted input.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Returns a URL whose connections are refused: the socket is bound but never listens. Keeping it
// open until the destructor stops another process from taking the port meanwhile.
std::string LauncherE2ETest::unreachable_url() {
    if (held_port_fd_ < 0) held_port_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is zero from the initialisation, so the kernel picks a free port; getsockname then
    // writes the chosen one back into the same structure.
    if (held_port_fd_ < 0 || ::bind(held_port_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(held_port_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot hold a loopback port");
    }
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Copies a finished file below served() and describes it. Hash and size are read now, so later
// changes to the file need another call. The file name alone decides the served path: publishing a
// second file of the same name replaces the first.
ReleaseComponent LauncherE2ETest::publish(const std::string& id, const std::string& version,
                                          const fs::path& file, const std::string& type,
                                          const std::string& destination, bool absolute_url) {
    const std::string served_path = "/components/" + file.filename().string();
    fs::create_directories(served() / "components");
    fs::copy_file(file, served() / "components" / file.filename(), fs::copy_options::overwrite_existing);
    ReleaseComponent c;
    c.id = id;
    c.version = version;
    // For ui.zip the relative form is "components/ui.zip" without a leading slash, while
    // served_path keeps the slash, as recorded requests are compared with it.
    c.url = absolute_url ? server_->url(served_path) : served_path.substr(1);
    c.sha256 = sha256_hex_of_file(file);
    c.size = fs::file_size(file);
    c.type = type;
    c.destination = destination;
    c.served_path = served_path;
    return c;
}

// The tag goes into the release file, so a different tag yields an archive with another hash while
// the version stays 21.0.5.
ReleaseComponent LauncherE2ETest::java_runtime(const std::string& tag) {
    const fs::path tree = work_ / "jre-tree";
    fs::create_directories(tree / "bin");
    fs::copy_file("/bin/true", tree / "bin/java", fs::copy_options::overwrite_existing);
    // The packed java is deliberately not executable, so it can only be run if the bit is set
    // after unpacking.
    make_executable(tree / "bin/java", fs::perms(0644));
    write_file(tree / "release", "JAVA_VERSION=\"21.0.5\"\n" + tag);
    // With -C the members are stored as bin and release at the top of the archive, without a
    // jre-tree folder around them.
    run_tool({"/usr/bin/tar", "-czf", (work_ / "jre-linux-x64.tar.gz").string(), "-C", tree.string(),
              "bin", "release"},
             work_);
    return publish("jre", "21.0.5", work_ / "jre-linux-x64.tar.gz", "archive", "jre", false);
}

// As with the runtime, the tag changes the hash but not the version. This component is a plain
// file with an absolute URL, whereas java_runtime and application are archives with relative ones.
ReleaseComponent LauncherE2ETest::backend(const std::string& tag) {
    write_file(work_ / "electron-backend.jar", "PK\x03\x04 pretend backend archive " + std::string(5000, 'b') + tag);
    return publish("backend", "3.2.0", work_ / "electron-backend.jar", "file",
                   "java/electron-backend.jar", true);
}

void LauncherE2ETest::write_app_script(const fs::path& file) const {
    write_file(file, app_script(record_file()));
    make_executable(file, fs::perms(0755));
}

ReleaseComponent LauncherE2ETest::application() {
    const fs::path tree = work_ / "app-tree";
    fs::create_directories(tree / "resources");
    write_app_script(tree / "vellora-vdk-client");
    write_file(tree / "resources/app.asar", std::string(20000, 'a'));
    // The names are relative to tree, so the script lies at the top level of the zip.
    run_tool({"/usr/bin/zip", "-q", "-r", "-X", (work_ / "app-linux-x64.zip").string(),
              "vellora-vdk-client", "resources"},
             tree);
    return publish("app", "5.0.1", work_ / "app-linux-x64.zip", "archive", "app", false);
}

ReleaseComponent LauncherE2ETest::interface() {
    const fs::path tree = work_ / "ui-tree";
    write_file(tree / "index.html", "<!doctype html><title>VDK</title>\n");
    run_tool({"/usr/bin/zip", "-q", "-r", "-X", (work_ / "ui.zip").string(), "index.html"}, tree);
    return publish("ui", "5.0.1-ui", work_ / "ui.zip", "archive", "ui", true);
}

// Replaces any manifest served before, so a test can publish a new release between two starts.
void LauncherE2ETest::serve_version_manifest(const std::vector<ReleaseComponent>& components,
                                             const std::string& version) {
    write_file(served() / "version.json", release_json(components, version).dump(2));
}

nlohmann::ordered_json LauncherE2ETest::release_json(const std::vector<ReleaseComponent>& components,
                                                     const std::string& version) {
    // An explicit array keeps an empty component list as [] instead of null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& c : components) {
        // A braced list of pairs that each begin with a string becomes a JSON object, in the order
        // written here.
        list.push_back({{"id", c.id},
                        {"version", c.version},
                        {"url", c.url},
                        {"sha256", c.sha256},
                        {"size", c.size},
                        {"type", c.type},
                        {"destination", c.destination}});
    }
    nlohmann::ordered_json manifest = {
        {"version", version},
        {"releaseDate", "2026-12-01"},
        {"releaseNotes", nullptr},
        {"platforms", {{"linux-x64", {{"components", list}}}}},
    };
    return manifest;
}

// An empty sha256 means the file's real hash; a test passes another value to announce a hash that
// does not match the served bytes.
void LauncherE2ETest::serve_launcher(const fs::path& launcher_file, std::string sha256) {
    fs::create_directories(served() / "launcher");
    fs::copy_file(launcher_file, served() / "launcher/vellora-vdk-client",
                  fs::copy_options::overwrite_existing);
    if (sha256.empty()) sha256 = sha256_hex_of_file(launcher_file);
    const nlohmann::ordered_json manifest = {
        {"version", "2026.0.9"},
        {"platforms",
         {{"linux-x64",
           {{"url", "launcher/vellora-vdk-client"}, {"sha256", sha256}, {"size", fs::file_size(launcher_file)}}}}},
    };
    write_file(served() / "launcher-version.json", manifest.dump(2));
}

// Serves the same binary the constructor copied to downloaded_launcher(), so the announced hash
// equals that of the downloaded copy.
void LauncherE2ETest::serve_current_launcher() { serve_launcher(VDK_LAUNCHER_BINARY); }

// home_variable_ changes only the HOME value the launcher sees; the log is still read from
// install_root().
LauncherE2ETest::Run LauncherE2ETest::start_launcher(std::optional<fs::path> executable,
                                                     std::optional<std::string> update_url) {
    return run_launcher(executable.value_or(downloaded_launcher()), update_url,
                        home_variable_.empty() ? home().string() : home_variable_, install_root());
}

// Looks for the log below other_home, in a folder named like the usual install root.
LauncherE2ETest::Run LauncherE2ETest::start_launcher_in_home(const fs::path& other_home) {
    return run_launcher(downloaded_launcher(), std::nullopt, other_home.string(),
                        other_home / install_root().filename());
}

LauncherE2ETest::Run LauncherE2ETest::run_launcher(const fs::path& executable, std::optional<std::string> update_url,
                                                   const std::string& home_value, const fs::path& root) {
    ProcessOptions options;
    // Without DISPLAY (and never WAYLAND_DISPLAY) the launcher runs headless.
    options.environment = std::map<std::string, std::string>{
        {"HOME", home_value},
        {"PATH", "/usr/bin:/bin"},
        {"VDK_UPDATE_URL", update_url.value_or(server_ ? server_->base_url() : "")},
        {"TMPDIR", temp_folder().string()},
    };
    if (display_) (*options.environment)["DISPLAY"] = *display_;
    // insert does not overwrite existing keys, so launcher_environment_ can add variables but
    // cannot change HOME, PATH, VDK_UPDATE_URL, TMPDIR or a DISPLAY set above.
    options.environment->insert(launcher_environment_.begin(), launcher_environment_.end());
    options.working_dir = downloads();
    options.timeout = launcher_timeout_;
    Run run;
    launcher_started_ = true;
    // Whatever changes between the two snapshots is put down to the launcher, so a test must not
    // write to the compared folders while a run is going on.
    const std::vector<std::string> before = sandbox_outside();
    run.result = run_process({executable.string()}, options);
    const std::vector<std::string> after = sandbox_outside();
    if (after != before) {
        std::lock_guard lock(written_outside_mutex_);
        // A created or deleted entry appears once. A modified file appears twice, with its old and
        // its new size and time.
        std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                      std::back_inserter(written_outside_));
    }
    // A test may have put a FIFO there, which reading would wait on for ever.
    if (fs::is_regular_file(root / "launcher.log")) run.log = read_file(root / "launcher.log");
    return run;
}

// Installs a release and waits until its application has run. The ASSERT checks leave only this
// function, so after a failure the calling test goes on unless it checks for that itself.
void LauncherE2ETest::install_first(const std::vector<ReleaseComponent>& release) {
    serve_version_manifest(release);
    serve_current_launcher();
    expect_requests(start_requests(release));
    const Run run = start_launcher();
    ASSERT_EQ(run.result.err, "") << run.log;
    ASSERT_TRUE(wait_for_app()) << run.log;
    // Without this, the next wait_for_app would return the record of this first start at once. The
    // ".starts" file stays, so app_start_count gives 2 after one further start.
    fs::remove(record_file());
}

bool LauncherE2ETest::app_started() const { return fs::exists(record_file()); }

// Counts one line per start since the fixture was set up, including the one made by install_first.
std::size_t LauncherE2ETest::app_start_count() const {
    const std::string starts = read_file(record_file().string() + ".starts");
    return static_cast<std::size_t>(std::count(starts.begin(), starts.end(), '\n'));
}

// Finds launchers by the executable each /proc entry links to, whether run from the downloaded or
// the installed copy, and returns their process ids.
std::vector<int> LauncherE2ETest::launcher_processes() const {
    std::vector<int> found;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only names made of digits alone are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code gone;
        const fs::path exe = fs::read_symlink(it->path() / "exe", gone);
        // The process may have ended since it was listed, or its link may not be readable; either
        // way it is passed over.
        if (gone) continue;
        // A replaced file reads " (deleted)" after its path.
        const std::string text = exe.string();
        for (const fs::path& launcher : {downloaded_launcher(), installed_launcher()}) {
            // The kernel reports the resolved path, so the expected one is resolved too.
            // weakly_canonical also accepts a launcher that does not exist yet.
            const std::string expected = fs::weakly_canonical(launcher, gone).string();
            if (text == expected || text == expected + " (deleted)") found.push_back(std::stoi(name));
        }
    }
    return found;
}

// Polls every 20 ms and returns nullopt once the limit has passed. The record is checked before
// the clock, so one that already exists is returned even with a limit of zero.
std::optional<AppRecord> LauncherE2ETest::wait_for_app(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!app_started()) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    AppRecord record;
    std::istringstream lines(read_file(record_file()));
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first equals sign, so "VDK_X=a=b" gives the value "a=b". Lines without one
        // are skipped.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "argc") record.argument_count = std::stoi(value);
        else if (key == "parent_exe") record.parent_exe = value;
        else if (key == "parent_argc") record.parent_argument_count = std::stoi(value);
        else record.vdk_variables[key] = value;
    }
    return record;
}

// Builds the expected text by hand, so key order, indentation and the absence of a final newline
// all matter in a comparison. Nothing is escaped: ids, versions and the install path must not
// contain quotes or backslashes.
std::string LauncherE2ETest::state_json_for(const std::vector<ReleaseComponent>& components,
                                            const std::string& version) const {
    std::vector<ReleaseComponent> sorted = components;
    // Ordering by id makes the result independent of the order in which the caller lists the
    // components.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::string text = "{\n  \"appVersion\": \"" + version + "\",\n  \"launcherVersion\": \"" +
                       std::string(LAUNCHER_VERSION) + "\",\n";
    text += "  \"components\": {";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        text += (i == 0 ? "\n" : ",\n");
        text += "    \"" + sorted[i].id + "\": {\n      \"version\": \"" + sorted[i].version +
                "\",\n      \"sha256\": \"" + sorted[i].sha256 + "\"\n    }";
    }
    // Without components the braces close on the same line, giving "components": {}.
    text += sorted.empty() ? "}" : "\n  }";
    text += ",\n  \"installed\": true,\n  \"installPath\": \"" + installed_launcher().string() + "\"\n}";
    return text;
}

// Uses served_path and not url, which may be absolute or lack the leading slash that recorded
// paths have.
std::vector<std::string> LauncherE2ETest::component_requests(
    const std::vector<ReleaseComponent>& components) const {
    std::vector<std::string> paths;
    for (const auto& c : components) paths.push_back(c.served_path);
    return paths;
}

// Lists the two manifests plus the components to be downloaded. Pass only those expected to be
// fetched; an empty list means a start that reads just the manifests.
std::vector<std::string> LauncherE2ETest::start_requests(const std::vector<ReleaseComponent>& fetched) const {
    std::vector<std::string> paths = {"/launcher-version.json", "/version.json"};
    for (const std::string& path : component_requests(fetched)) paths.push_back(path);
    return paths;
}

// Returns files and folders at every depth, relative to the folder and sorted, so results compare
// directly. A missing folder gives an empty list, and an error during the walk ends it with what
// was found so far.
std::vector<std::string> LauncherE2ETest::listing(const fs::path& folder) {
    std::vector<std::string> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        entries.push_back(fs::relative(it->path(), folder).string());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace vdk::test
