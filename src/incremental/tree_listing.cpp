#include "incremental/tree_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cerrno>

#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/try_assign.hpp"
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
        TreeItem item{path, TreeKind::File, {}, static_cast<mode_t>(info.st_mode & 07777), 0};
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
            item.size = static_cast<std::uint64_t>(info.st_size);
        } else {
            return failed("neither a file, a folder nor a link");
        }
        items.push_back(std::move(item));
    }
    if (errno != 0) return std::unexpected(display(prefix) + ": " + os_error_text(errno));
    return {};
}

// Bytes that would make a line ambiguous, written as %XX.
bool needs_escape(unsigned char byte) { return byte <= ' ' || byte == '%' || byte == 0x7f; }

std::string escaped(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!needs_escape(byte)) {
            out += c;
            continue;
        }
        out += '%';
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The one spelling escaped() gives, so a listing has one digest.
Result<std::string> unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            if (needs_escape(static_cast<unsigned char>(text[i]))) return std::unexpected(std::string("a bare control byte"));
            out += text[i];
            continue;
        }
        const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::unexpected(std::string("a broken %XX"));
        const auto byte = static_cast<unsigned char>(high * 16 + low);
        if (!needs_escape(byte)) return std::unexpected(std::string("a byte escaped that needs none"));
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

Result<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || (text.size() > 1 && text[0] == '0')) {
        return std::unexpected(std::string("a bad size"));
    }
    return value;
}

Result<TreeItem> parse_line(std::string_view line) {
    std::string_view fields[5];
    for (int i = 0; i < 4; ++i) {
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) return std::unexpected(std::string("too few fields"));
        fields[i] = line.substr(0, space);
        line.remove_prefix(space + 1);
    }
    fields[4] = line;
    TreeItem item;
    const auto kind = tree_kind_named(fields[0]);
    if (!kind) return std::unexpected("the unknown kind \"" + std::string(fields[0]) + "\"");
    item.kind = *kind;
    unsigned mode = 0;
    const auto [mode_end, mode_error] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), mode, 8);
    if (fields[1].size() != 4 || mode_error != std::errc() || mode_end != fields[1].data() + 4) {
        return std::unexpected(std::string("a bad mode"));
    }
    item.mode = static_cast<mode_t>(mode);
    VDK_TRY_ASSIGN(item.size, decimal(fields[2]));
    VDK_TRY_ASSIGN(item.content, unescaped(fields[3]));
    VDK_TRY_ASSIGN(item.name, unescaped(fields[4]));
    if (!is_plain_path(item.name)) return std::unexpected(std::string("a name that is not a plain relative path"));
    // A link's target may be any text, a digest's form included.
    if (item.content.empty() || (item.kind != TreeKind::Link && !is_sha256_text(item.content))) {
        return std::unexpected(std::string("content that does not fit its kind"));
    }
    if ((item.kind != TreeKind::File && item.size != 0) || (item.kind == TreeKind::Link && item.mode != 0)) {
        return std::unexpected(std::string("a size or mode that does not fit its kind"));
    }
    return item;
}

void sort_by_name(std::vector<TreeItem>& items) {
    std::sort(items.begin(), items.end(), [](const TreeItem& a, const TreeItem& b) { return a.name < b.name; });
}

}  // namespace

bool is_plain_path(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    for (std::size_t start = 0;;) {
        const std::size_t end = name.find('/', start);
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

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
    return std::vector<TreeItem>{{name, TreeKind::File, std::move(*digest), static_cast<mode_t>(info.st_mode & 07777),
                                  static_cast<std::uint64_t>(info.st_size)}};
}

std::string tree_listing_text(const std::vector<TreeItem>& items) {
    std::string text;
    for (const TreeItem& item : items) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(item.mode & 07777));
        text += tree_kind_name(item.kind);
        text += ' ';
        text += mode;
        text += ' ';
        text += std::to_string(item.size);
        text += ' ';
        text += escaped(item.content);
        text += ' ';
        text += escaped(item.name);
        text += '\n';
    }
    return text;
}

Result<std::vector<TreeItem>> parse_tree_listing(std::string_view text) {
    std::vector<TreeItem> items;
    for (std::size_t line = 1; !text.empty(); ++line) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::unexpected("line " + std::to_string(line) + " does not end");
        auto item = parse_line(text.substr(0, end));
        if (!item) return std::unexpected("line " + std::to_string(line) + ": " + item.error());
        if (!items.empty() && !(items.back().name < item->name)) {
            return std::unexpected("line " + std::to_string(line) + ": not sorted after the one before");
        }
        items.push_back(std::move(*item));
        text.remove_prefix(end + 1);
    }
    return items;
}

std::string tree_digest(const std::vector<TreeItem>& items) {
    const std::string text = tree_listing_text(items);
    return sha256_of_text(text);
}

}  // namespace vdk
