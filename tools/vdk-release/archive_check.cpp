#include "tools/vdk-release/archive_check.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "common/archive_format.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "config/constants.hpp"
#include "installer/install.hpp"
#include "version_check/manifest.hpp"

namespace vdk::release {

namespace fs = std::filesystem;

namespace {

// Where the launcher finds what the application expects, relative to the
// install root: it starts the application as PRODUCT_FILE_NAME in "app", the
// runtime as bin/java in "jre", and hands the backend jar to it.
constexpr std::string_view APP_DESTINATION = "app";
constexpr std::string_view JRE_DESTINATION = "jre";
constexpr std::string_view BACKEND_DESTINATION = "java/electron-backend.jar";
constexpr std::string_view JAVA_PROGRAM = "bin/java";
// Every jar is a ZIP: its first bytes are a local file header's signature.
constexpr std::string_view JAR_MAGIC = "PK\x03\x04";
// Links named in a warning; the rest are counted.
constexpr std::size_t NAMED_LINKS = 3;

// A folder of its own under the system's temporary folder, removed with
// everything in it when the check is done.
class ThrowawayFolder {
public:
    static std::expected<ThrowawayFolder, std::string> create() {
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        if (error) return std::unexpected("no temporary folder: " + os_error_text(error));
        std::string pattern = (base / "vdk-release-XXXXXX").native();
        // mkdtemp replaces the six X in place, so pattern must be a writable string and holds the
        // real folder name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            return std::unexpected("Cannot create a temporary folder in " + display(base) + ": " +
                                   os_error_text(errno));
        }
        return ThrowawayFolder(pattern);
    }
    // The source's path is emptied, and an empty path tells the destructor to remove nothing, so
    // the folder is left to its last owner.
    ThrowawayFolder(ThrowawayFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ThrowawayFolder& operator=(ThrowawayFolder&&) = delete;
    ~ThrowawayFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    explicit ThrowawayFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// The installer tells the kind by the archive's name, so it is given the
// file under a name with the url's ending.
fs::path ending_of(ArchiveFormat format) { return format == ArchiveFormat::Zip ? ".zip" : ".tar.gz"; }

bool is_destination(const std::string& destination, std::string_view expected) {
    fs::path normal = fs::path(destination).lexically_normal();
    if (normal.filename().empty()) normal = normal.parent_path();
    return normal == expected;
}

bool is_program(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    return fs::exists(status) && !fs::is_directory(status);
}

// Sizes of the regular files, and the links that leave `root`.
void survey_tree(const fs::path& root, TrialInstall& trial) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const auto status = it->symlink_status(error);
        if (fs::is_regular_file(status)) trial.unpacked_size += it->file_size(error);
        if (!fs::is_symlink(status)) continue;
        const fs::path target = fs::read_symlink(it->path(), error);
        const fs::path reached = (it->path().parent_path() / target).lexically_normal().lexically_relative(root);
        if (target.is_absolute() || reached.empty() || *reached.begin() == "..") {
            trial.outside_links.push_back(it->path().lexically_relative(root).string() + " -> " + target.string());
        }
    }
}

bool starts_as_jar(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    char head[4] = {};
    return fd && ::read(fd.get(), head, sizeof head) == sizeof head && std::string_view(head, 4) == JAR_MAGIC;
}

std::string component_url(const ComponentArgument& component) {
    return component.url.value_or(component.file.filename().string());
}

std::string missing_warning(const ComponentArgument& component, std::string_view program, std::string_view what) {
    return "component \"" + component.id + "\" (destination " + component.destination + ") has no " +
           std::string(program) + " at its root: the launcher will not find " + std::string(what);
}

std::string missing_executable_warning(const ComponentArgument& component) {
    return missing_warning(component, PRODUCT_FILE_NAME, "the application to start");
}

std::string outside_links_warning(const ComponentArgument& component, const std::vector<std::string>& links) {
    std::string named;
    for (std::size_t i = 0; i < links.size() && i < NAMED_LINKS; ++i) named += (i ? ", " : "") + links[i];
    if (links.size() > NAMED_LINKS) named += ", ...";
    return "component \"" + component.id + "\": " + std::to_string(links.size()) +
           " symbolic links lead out of the component (" + named +
           "): they dangle on a machine without those files";
}

// The backend's destination gets a folder from an archive, or a file that is
// no ZIP: either way no jar the runtime can start.
std::string not_a_jar_warning(const ComponentArgument& component) {
    return "component \"" + component.id + "\" (destination " + component.destination + "): " +
           display(component.file.filename()) + " is not a jar: the Java runtime cannot start it";
}

// Where the launcher's paths would not find what the application expects.
std::vector<std::string> layout_warnings(const ComponentArgument& component, const TrialInstall& trial) {
    std::vector<std::string> warnings;
    if (is_destination(component.destination, APP_DESTINATION) && !trial.has_program) {
        warnings.push_back(missing_executable_warning(component));
    }
    if (is_destination(component.destination, JRE_DESTINATION) && !trial.has_java) {
        warnings.push_back(missing_warning(component, JAVA_PROGRAM, "the Java runtime (was it packed with its top folder?)"));
    }
    if (is_destination(component.destination, BACKEND_DESTINATION)) warnings.push_back(not_a_jar_warning(component));
    if (!trial.outside_links.empty()) warnings.push_back(outside_links_warning(component, trial.outside_links));
    return warnings;
}

// The components that are no archive: the application and runtime folders
// cannot be one, and the backend must be a jar.
std::vector<std::string> single_file_warnings(const ComponentArgument& component) {
    std::vector<std::string> warnings;
    if (is_destination(component.destination, APP_DESTINATION)) warnings.push_back(missing_executable_warning(component));
    if (is_destination(component.destination, JRE_DESTINATION)) {
        warnings.push_back(missing_warning(component, JAVA_PROGRAM, "the Java runtime"));
    }
    if (is_destination(component.destination, BACKEND_DESTINATION) && !starts_as_jar(component.file)) {
        warnings.push_back(not_a_jar_warning(component));
    }
    return warnings;
}

// What the launcher's rules change in what users get from this archive.
std::vector<std::string> rule_warnings(const ComponentArgument& component, const ArchiveNotes& notes) {
    const std::string about = "component \"" + component.id + "\": ";
    const std::string archive = display(component.file.filename());
    std::vector<std::string> warnings;
    if (notes.links_as_files > 0) {
        warnings.push_back(about + std::to_string(notes.links_as_files) + " symbolic links in " + archive +
                           " will be installed as plain files; publish a tar.gz to keep them");
    }
    if (notes.backslash_names > 0) {
        warnings.push_back(about + std::to_string(notes.backslash_names) + " names in " + archive +
                           " hold a backslash, which the launcher reads as a folder separator: they will be "
                           "installed split into folders");
    }
    for (const std::string& line : omission_lines(notes)) warnings.push_back(about + archive + ": " + line);
    return warnings;
}

}  // namespace

std::expected<TrialInstall, std::string> try_install(const fs::path& file, ArchiveFormat format) {
    auto throwaway = ThrowawayFolder::create();
    if (!throwaway) return std::unexpected(throwaway.error());
    std::error_code error;
    const fs::path source = fs::absolute(file, error);
    if (error) return std::unexpected("Cannot open " + display(file) + ": " + os_error_text(error));
    const fs::path named = throwaway->path() / ("archive" + ending_of(format).native());
    fs::create_symlink(source, named, error);
    if (error) return std::unexpected("Cannot link " + display(named) + ": " + os_error_text(error));

    const fs::path target = throwaway->path() / "component";
    auto installed = install_archive(named, target, throwaway->path());
    if (!installed) return std::unexpected(installed.error());
    TrialInstall trial;
    trial.notes = std::move(*installed);
    trial.has_program = is_program(target / PRODUCT_FILE_NAME);
    trial.has_java = is_program(target / JAVA_PROGRAM);
    survey_tree(target, trial);
    std::ranges::sort(trial.outside_links);  // the folder lists them in no set order
    return trial;
}

std::expected<ArchiveCheck, std::string> check_component_archives(const ReleaseRequest& request) {
    ArchiveCheck check;
    auto& warnings = check.warnings;
    for (const auto& component : request.components) {
        // Read as the launcher will read it: the kind its manifest decoder gives.
        const auto kind = publishable_kind(component.type, component_url(component));
        if (!kind) return std::unexpected("component \"" + component.id + "\": " + kind.error());
        const auto format = archive_format_of(*kind);
        if (!format) {
            for (std::string& warning : single_file_warnings(component)) warnings.push_back(std::move(warning));
            continue;
        }
        auto trial = try_install(component.file, *format);
        if (!trial) {
            return std::unexpected("component \"" + component.id + "\": " + display(component.file) + ": " +
                                   trial.error());
        }
        for (std::string& warning : rule_warnings(component, trial->notes)) warnings.push_back(std::move(warning));
        for (std::string& warning : layout_warnings(component, *trial)) warnings.push_back(std::move(warning));
        check.unpacked_sizes[component.id] = trial->unpacked_size;
    }
    return check;
}

}  // namespace vdk::release
