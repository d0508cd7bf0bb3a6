#include "incremental/tree_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "incremental/folder_reading.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view KIND_NAMES[] = {"file", "folder", "link"};

template <class T>
using Result = std::expected<T, std::string>;

Result<std::string> file_digest(int folder, const std::string& name) {
    // O_NONBLOCK: a FIFO swapped in under the name must not hang the open.
    const UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return std::unexpected(os_error_text(errno));
    return sha256_of_fd(file.get());
}

Result<void> walk(int folder, const std::string& prefix, std::vector<TreeItem>& items) {
    auto dir = list_folder(folder);
    if (!dir) return std::unexpected(display(prefix) + ": " + dir.error());
    for (errno = 0; const dirent* entry = ::readdir(dir->get()); errno = 0) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        const auto failed = [&](const std::string& cause) { return std::unexpected(display(path) + ": " + cause); };
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return failed(os_error_text(errno));
        TreeItem item{path, TreeKind::File, {}, static_cast<mode_t>(info.st_mode & 07777)};
        if (S_ISDIR(info.st_mode)) {
            item.kind = TreeKind::Folder;
            item.content = Sha256().finish_hex();
            const UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner) return failed(os_error_text(errno));
            items.push_back(std::move(item));
            if (auto below = walk(inner.get(), path, items); !below) return below;
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            auto target = link_target(folder, name);
            if (!target) return failed(target.error());
            item.kind = TreeKind::Link;
            item.content = std::move(*target);
            item.mode = 0;
        } else if (S_ISREG(info.st_mode)) {
            auto digest = file_digest(folder, name);
            if (!digest) return failed(digest.error());
            item.content = std::move(*digest);
        } else {
            return failed("neither a file, a folder nor a link");
        }
        items.push_back(std::move(item));
    }
    if (errno != 0) return std::unexpected(display(prefix) + ": " + os_error_text(errno));
    return {};
}

void sort_by_name(std::vector<TreeItem>& items) {
    std::sort(items.begin(), items.end(), [](const TreeItem& a, const TreeItem& b) { return a.name < b.name; });
}

}  // namespace

std::string_view tree_kind_name(TreeKind kind) { return KIND_NAMES[static_cast<int>(kind)]; }

std::optional<TreeKind> tree_kind_named(std::string_view name) {
    for (int kind = 0; kind < 3; ++kind) {
        if (KIND_NAMES[kind] == name) return static_cast<TreeKind>(kind);
    }
    return std::nullopt;
}

Result<std::vector<TreeItem>> read_tree(const fs::path& folder) {
    const UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top) return std::unexpected(display(folder) + ": " + os_error_text(errno));
    std::vector<TreeItem> items;
    if (auto walked = walk(top.get(), "", items); !walked) return std::unexpected(walked.error());
    sort_by_name(items);
    return items;
}

Result<std::vector<TreeItem>> read_file_tree(const fs::path& file, const std::string& name) {
    const UniqueFd opened(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!opened) return std::unexpected(display(file) + ": " + os_error_text(errno));
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) return std::unexpected(display(file) + ": " + os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(display(file) + ": not a regular file");
    auto digest = sha256_of_fd(opened.get());
    if (!digest) return std::unexpected(display(file) + ": " + digest.error());
    return std::vector<TreeItem>{{name, TreeKind::File, std::move(*digest), static_cast<mode_t>(info.st_mode & 07777)}};
}

std::string tree_listing_text(const std::vector<TreeItem>& items) {
    std::string text;
    for (const TreeItem& item : items) {
        text += tree_kind_name(item.kind);
        text += ' ';
        text += item.content;
        text += ' ';
        text += item.name;
        text += '\n';
    }
    return text;
}

std::string tree_digest(const std::vector<TreeItem>& items) {
    const std::string text = tree_listing_text(items);
    Sha256 digest;
    digest.update(text.data(), text.size());
    return digest.finish_hex();
}

}  // namespace vdk
