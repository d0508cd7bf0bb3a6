#pragma once
// An archive is unpacked into a hidden folder beside the component's folder
// and swapped in only when it is complete, so a failed or interrupted update
// never destroys the installation that works.
#include <expected>
#include <filesystem>
#include <string>

#include "common/file_system_calls.hpp"

namespace vdk {

class StagingFolder {
public:
    // Creates an empty folder beside `target` (whose parent must exist). What
    // interrupted installations left beside it is cleared by the next start
    // (leftovers.hpp), not here: only the launcher holding the install lock
    // may judge a sibling dead.
    static std::expected<StagingFolder, std::string> create_beside(const std::filesystem::path& target);

    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&&) = delete;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    // Removes the folder with whatever it holds: a half-unpacked archive or,
    // after `replace`, the previous installation.
    ~StagingFolder();

    const std::filesystem::path& path() const { return path_; }

    // Puts the staged contents at `target` in one step; whatever stood there
    // (a folder or a link) moves into the staging folder's place. Where the
    // file system cannot exchange two names it takes two renames; if the
    // second fails the first is undone, and if even that fails the error says
    // where the previous installation was left.
    std::expected<void, std::string> replace(const std::filesystem::path& target,
                                             const FileSystemCalls& calls = system_calls());

private:
    explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::expected<void, std::string> move_in(const std::filesystem::path& target, const FileSystemCalls& calls);
    std::filesystem::path path_;
};

// Removes a tree without following links, also when folders in it were left
// without write permission.
void remove_tree(const std::filesystem::path& path);

}  // namespace vdk
