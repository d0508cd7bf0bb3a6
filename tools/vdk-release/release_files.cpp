/*
 * Walks the version manifest and, when given, the launcher manifest, and collects the files they
 * name into one flat list. named_files runs the current release before its candidate through
 * add_platforms, then does the same for the launcher through add_launchers, all into one FileList,
 * which drops a url it has met before. The caching flag of an entry comes from is_content_named.
 */
#include "tools/vdk-release/release_files.hpp"

#include <set>

namespace vdk::release {

namespace {

constexpr std::size_t DIGEST_DIGITS = 16;

class FileList {
public:
    void add(NamedFile file) {
        // The first entry for a url wins, flags included. The set takes its own copy of the url
        // before the file is moved away.
        if (seen_.insert(file.url).second) files_.push_back(std::move(file));
    }
    std::vector<NamedFile> take() { return std::move(files_); }

private:
    std::set<std::string> seen_;
    std::vector<NamedFile> files_;
};

void add_platforms(FileList& list, const std::map<std::string, PlatformManifest>& platforms) {
    for (const auto& [key, platform] : platforms) {
        for (const auto& component : platform.components) {
            const bool named = is_content_named(component.url, component.sha256);
            list.add({component.url, component.sha256, component.size, named, component.index.has_value()});
            // The index's name repeats the component's digest, not its own, so it takes the
            // component's flag.
            if (component.index) list.add({component.index->url, component.index->sha256, component.index->size, named});
            for (const auto& delta : component.deltas) list.add({delta.url, delta.sha256, delta.size, named, true});
        }
    }
}

void add_launchers(FileList& list, const std::map<std::string, LauncherPlatformEntry>& platforms) {
    for (const auto& [key, entry] : platforms) {
        list.add({entry.url, entry.sha256, entry.size, is_content_named(entry.url, entry.sha256)});
    }
}

}  // namespace

bool is_absolute_url(std::string_view url) { return url.starts_with("http"); }

bool is_content_named(std::string_view url, std::string_view sha256) {
    // An empty digest would leave the mark as a bare "-", which any hyphenated name contains.
    if (sha256.size() < DIGEST_DIGITS) return false;
    const std::string mark = "-" + std::string(sha256.substr(0, DIGEST_DIGITS));
    const std::size_t slash = url.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    return name.find(mark) != std::string_view::npos;
}

std::vector<NamedFile> named_files(const VersionManifest& release,
                                   const std::optional<LauncherVersionManifest>& launcher) {
    FileList list;
    add_platforms(list, release.platforms);
    if (release.candidate) add_platforms(list, release.candidate->platforms);
    if (launcher) {
        add_launchers(list, launcher->platforms);
        if (launcher->candidate) add_launchers(list, launcher->candidate->platforms);
    }
    return list.take();
}

}  // namespace vdk::release
