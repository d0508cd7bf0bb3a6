#include "tools/vdk-release/archive_check.hpp"

#include <stdlib.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "common/archive_format.hpp"
#include "common/text.hpp"
#include "config/constants.hpp"
#include "installer/install.hpp"
#include "version_check/manifest.hpp"

namespace vdk::release {

namespace fs = std::filesystem;

namespace {

// The launcher starts the application as this file of the "app" destination.
constexpr std::string_view APP_DESTINATION = "app";

// A folder of its own under the system's temporary folder, removed with
// everything in it when the check is done.
class ThrowawayFolder {
public:
    static std::expected<ThrowawayFolder, std::string> create() {
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        if (error) return std::unexpected("no temporary folder: " + os_error_text(error));
        std::string pattern = (base / "vdk-release-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return std::unexpected("Cannot create a temporary folder in " + display(base) + ": " +
                                   os_error_text(errno));
        }
        return ThrowawayFolder(pattern);
    }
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

bool is_app_destination(const std::string& destination) {
    fs::path normal = fs::path(destination).lexically_normal();
    if (normal.filename().empty()) normal = normal.parent_path();
    return normal == APP_DESTINATION;
}

std::string component_url(const ComponentArgument& component) {
    return component.url.value_or(component.file.filename().string());
}

std::string missing_executable_warning(const ComponentArgument& component) {
    return "component \"" + component.id + "\" (destination " + component.destination + ") has no " +
           std::string(PRODUCT_FILE_NAME) + " at its root: the launcher will not find the application to start";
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
    const auto program = fs::symlink_status(target / PRODUCT_FILE_NAME, error);
    return TrialInstall{std::move(*installed), fs::exists(program) && !fs::is_directory(program)};
}

std::expected<std::vector<std::string>, std::string> check_component_archives(const ReleaseRequest& request) {
    std::vector<std::string> warnings;
    for (const auto& component : request.components) {
        const bool app = is_app_destination(component.destination);
        // Read as the launcher will read it: the kind its manifest decoder gives.
        const auto kind = publishable_kind(component.type, component_url(component));
        if (!kind) return std::unexpected("component \"" + component.id + "\": " + kind.error());
        const auto format = archive_format_of(*kind);
        if (!format) {
            if (app) warnings.push_back(missing_executable_warning(component));
            continue;
        }
        auto trial = try_install(component.file, *format);
        if (!trial) {
            return std::unexpected("component \"" + component.id + "\": " + display(component.file) + ": " +
                                   trial.error());
        }
        for (std::string& warning : rule_warnings(component, trial->notes)) warnings.push_back(std::move(warning));
        if (app && !trial->has_program) warnings.push_back(missing_executable_warning(component));
    }
    return warnings;
}

}  // namespace vdk::release
