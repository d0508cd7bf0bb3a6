/*
 * Turns a release request into files and JSON manifests in the output folder. publish_release
 * first runs check_release, then loads the earlier releases that deltas are made from, and then
 * publishes each component with its index and deltas while building its manifest entry. The
 * launcher's file and manifest come next, and version.json is written last, after the files it
 * names. For a candidate, write_release_manifest nests the new release inside the manifest already
 * in the output folder instead of replacing it. Errors travel back as text in std::expected, often
 * with the component or path put in front.
 */
#include "tools/vdk-release/release_manifest.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "config/constants.hpp"
#include "incremental/zip_index.hpp"
#include "tools/vdk-release/release_files.hpp"
#include "tools/vdk-release/delta_publish.hpp"
#include "tools/vdk-release/release_signing.hpp"
#include "version_check/version_check.hpp"

namespace vdk::release {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

// Keeps only the last path element: "/build/a/jre.zip" and "/build/b/jre.zip" both become
// "jre.zip", and check_release then refuses the second component unless one of them gets its own
// url.
std::string default_url(const fs::path& file) { return file.filename().string(); }

// A relative url is also the file's place inside the output folder, so it
// must be a plain relative path.
std::expected<void, std::string> check_relative_url(const std::string& url) {
    if (url.empty()) return std::unexpected("an empty url");
    const fs::path path(url);
    if (path.is_absolute()) return std::unexpected("url \"" + url + "\" must not start with \"/\"");
    // Compares whole path elements, so "jre/../x.zip" is refused while "jre..x.zip" passes. A ".."
    // could lead out of the output folder, and a "." would let two spellings of one place pass the
    // duplicate check.
    for (const auto& part : path) {
        if (part == ".." || part == ".") {
            return std::unexpected("url \"" + url + "\" must not contain \".\" or \"..\"");
        }
    }
    return {};
}

std::expected<void, std::string> check_file(const fs::path& file) {
    std::error_code error;
    // With the error_code overload a missing file gives false instead of an exception, so it ends
    // in the same message as a folder does.
    if (!fs::is_regular_file(file, error)) {
        return std::unexpected("\"" + display(file) + "\" is not a readable file");
    }
    return {};
}

struct Published {
    std::string url;
    std::string sha256;
    std::uint64_t size;
};

// Digest and size of `file`, and a copy in the output folder under a relative url.
std::expected<Published, std::string> publish_file(const fs::path& file, const std::string& url,
                                                   const fs::path& out) {
    // Digest and size come from the source file, so they are filled in for an absolute url too,
    // where nothing is copied.
    auto digest = sha256_of_file(file);
    if (!digest) return std::unexpected("Cannot read " + display(file) + ": " + digest.error());
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) return std::unexpected("Cannot read " + display(file) + ": " + os_error_text(error));
    if (!is_absolute_url(url)) {
        const fs::path target = out / url;
        // A url may hold folders: "linux/jre.zip" needs "linux" inside the output folder before
        // the copy.
        fs::create_directories(target.parent_path(), error);
        if (error) return std::unexpected("Cannot create " + display(target.parent_path()) + ": " + os_error_text(error));
        // Skips the copy when source and target are the same file, as when a component is given
        // straight from the output folder. If the comparison fails it returns false, and the file
        // is copied.
        if (!fs::exists(target) || !fs::equivalent(file, target, error)) {
            auto copied = copy_file_atomically(file, target, 0644);
            if (!copied) return std::unexpected("Cannot copy " + display(file) + ": " + copied.error());
        }
    }
    return Published{url, *digest, size};
}

ordered_json nullable(const std::optional<std::string>& value) {
    // A missing value becomes an explicit JSON null, so the key stays in the manifest.
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

std::expected<void, std::string> write_text(const fs::path& path, const std::string& text) {
    auto written = write_file_atomically(path, text, 0644);
    if (!written) return std::unexpected("Cannot write " + display(path) + ": " + written.error());
    return {};
}


// A ZIP component served from the output folder gets its index beside it,
// so launchers can fetch only the entries that changed. The manifest binds
// the index by its digest and size, and is signed as a whole.
std::expected<std::optional<ordered_json>, std::string> publish_zip_index(const ComponentArgument& component,
                                                                          const std::string& url,
                                                                          const fs::path& out) {
    // The kind is judged from the type and the url together. An empty optional means success
    // without an index, which the caller must keep apart from an error.
    if (is_absolute_url(url) || component_kind(component.type, url) != ComponentKind::ZipArchive) {
        return std::nullopt;
    }
    auto index = index_zip_archive(component.file);
    if (!index) return std::unexpected("Cannot read " + display(component.file) + ": " + index.error());
    // The index is JSON, which holds text only: a name kept as bytes that are
    // not UTF-8 has no place in it, and the component is fetched whole.
    const auto not_text = [](const ZipIndexEntry& entry) { return !is_valid_utf8(entry.name); };
    if (std::ranges::any_of(index->entries, not_text)) return std::nullopt;
    const std::string text = zip_index_text(*index);
    // "jre.zip" gets "jre.zip.index.json" in the same folder, which publish_file has already
    // created by the time this runs.
    const std::string index_url = url + ".index.json";
    if (auto written = write_text(out / index_url, text); !written) return std::unexpected(written.error());
    return ordered_json{{"url", index_url}, {"sha256", sha256_of_text(text)}, {"size", text.size()}};
}

// A candidate's files go beside the release every launcher takes now:
// none may replace one of its files.
std::expected<void, std::string> check_beside_current(const std::string& url, const fs::path& file,
                                                      const fs::path& out) {
    std::error_code error;
    if (is_absolute_url(url) || !fs::exists(out / url, error)) return {};
    // Equal content is let through, so a candidate may carry a component it shares unchanged with
    // the current release.
    if (sha256_of_file(out / url) == sha256_of_file(file)) return {};
    return std::unexpected("url \"" + url + "\" would replace a file the current release serves");
}

// Finds out before anything is copied whether the candidate can be added: the rollout options must
// convert and the manifests to extend must load. Both results are dropped here, and
// write_release_manifest obtains them again. The urls are joined to the output folder, so
// check_release has to pass them first.
std::expected<void, std::string> check_candidate(const ReleaseRequest& request) {
    if (auto rollout = rollout_member(*request.candidate); !rollout) return std::unexpected(rollout.error());
    const ManifestSigner* signer = request.signer.get();
    if (auto current = current_manifest(request.out / "version.json", signer); !current) {
        return std::unexpected("--candidate: " + current.error());
    }
    if (request.launcher) {
        // The launcher's manifest is needed only when this release brings a launcher; otherwise it
        // is left untouched.
        if (auto current = current_manifest(request.out / "launcher-version.json", signer); !current) {
            return std::unexpected("--candidate: " + current.error());
        }
        const std::string url = request.launcher_url.value_or(default_url(*request.launcher));
        if (auto beside = check_beside_current(url, *request.launcher, request.out); !beside) {
            return std::unexpected("launcher: " + beside.error());
        }
    }
    for (const auto& component : request.components) {
        // Must pick the url just as publish_release does, or the check would look at a different
        // target than the one written.
        const std::string url = component.url.value_or(default_url(component.file));
        if (auto beside = check_beside_current(url, component.file, request.out); !beside) {
            return std::unexpected("component \"" + component.id + "\": " + beside.error());
        }
    }
    return {};
}

// The manifest as published: the release itself, or the manifest already in
// `out` with the release as its candidate.
// `launcher_serial`, when given, is set on the document's top level, where
// launchers read it, also when the release goes in as the candidate.
std::expected<void, std::string> write_release_manifest(const ReleaseRequest& request, const char* name,
                                                        ordered_json release,
                                                        std::optional<std::uint64_t> launcher_serial = {}) {
    const fs::path path = request.out / name;
    if (!request.candidate) {
        if (launcher_serial) release["launcherSerial"] = *launcher_serial;
        return write_manifest(path, std::move(release), request.signer.get());
    }
    auto current = current_manifest(path, request.signer.get());
    if (!current) return std::unexpected(current.error());
    auto rollout = rollout_member(*request.candidate);
    if (!rollout) return std::unexpected(rollout.error());
    // The rollout member goes in before the release is moved into the document. Assigning
    // "candidate" replaces an earlier candidate, while the document's other keys stay.
    release["rollout"] = std::move(*rollout);
    (*current)["candidate"] = std::move(release);
    if (launcher_serial) (*current)["launcherSerial"] = *launcher_serial;
    return write_manifest(path, std::move(*current), request.signer.get());
}

}  // namespace

// The signature file covers the manifest's bytes exactly as written.
std::expected<void, std::string> write_manifest(const fs::path& path, ordered_json manifest,
                                                const ManifestSigner* signer) {
    // The stamp changes the manifest, so it has to come before the text is made.
    if (signer) signer->stamp(manifest);
    // One string is both written and signed. The final newline is part of it, so it counts for the
    // signature as well.
    const std::string text = manifest.dump(2) + "\n";
    if (auto written = write_text(path, text); !written) return written;
    if (!signer) return {};
    auto signature = signer->signature_file(text);
    if (!signature) return std::unexpected(signature.error());
    return write_text(fs::path(path.string() + ".sig"), *signature);
}

std::expected<void, std::string> check_release(const ReleaseRequest& request) {
    if (request.version.empty()) return std::unexpected("the release version is empty");
    if (request.components.empty()) return std::unexpected("a release needs at least one component");
    std::set<std::string> ids;
    std::set<std::string> urls;
    for (const auto& component : request.components) {
        // The probe carries only the id and destination, the two fields taken from the request
        // that this check is given to judge.
        ComponentManifest probe;
        probe.id = component.id;
        probe.destination = component.destination;
        if (auto usable = check_component_usable(probe); !usable) {
            return std::unexpected("component \"" + component.id + "\": " + usable.error());
        }
        if (!ids.insert(component.id).second) return std::unexpected("component id \"" + component.id + "\" given twice");
        if (auto file = check_file(component.file); !file) return std::unexpected("component \"" + component.id + "\": " + file.error());
        const std::string url = component.url.value_or(default_url(component.file));
        if (auto kind = publishable_kind(component.type, url); !kind) {
            return std::unexpected("component \"" + component.id + "\": " + kind.error());
        }
        // Only relative urls enter the set, since each is a place in the output folder. Two
        // components may name the same absolute url.
        if (!is_absolute_url(url)) {
            if (auto ok = check_relative_url(url); !ok) return std::unexpected("component \"" + component.id + "\": " + ok.error());
            if (!urls.insert(url).second) {
                return std::unexpected("component \"" + component.id + "\": url \"" + url + "\" is used twice");
            }
        }
    }
    for (const auto& folder : request.previous) {
        // Loaded only to see that it can be; publish_release loads the folder again for its
        // content.
        if (auto earlier = load_previous_release(folder); !earlier) return std::unexpected("--previous: " + earlier.error());
    }
    if (request.launcher) {
        if (auto file = check_file(*request.launcher); !file) return std::unexpected("launcher: " + file.error());
        const std::string url = request.launcher_url.value_or(default_url(*request.launcher));
        if (!is_absolute_url(url)) {
            if (auto ok = check_relative_url(url); !ok) return std::unexpected("launcher: " + ok.error());
            // The launcher shares the output folder with the components, so an equal relative url
            // would make one file overwrite the other.
            if (urls.contains(url)) return std::unexpected("launcher: url \"" + url + "\" is used by a component");
        }
    }
    // Comes last because it relies on the urls having passed the checks above.
    if (request.candidate) return check_candidate(request);
    return {};
}

std::expected<void, std::string> publish_release(const ReleaseRequest& request, std::vector<std::string>& notes) {
    if (auto checked = check_release(request); !checked) return checked;
    std::vector<PreviousRelease> previous;
    for (const auto& folder : request.previous) {
        auto earlier = load_previous_release(folder);
        if (!earlier) return std::unexpected(earlier.error());
        previous.push_back(std::move(*earlier));
    }
    // A candidate gets deltas from the release every launcher has now.
    if (request.candidate) {
        // Read before any component is published, while the output folder still describes the
        // current release alone. It joins the list after the folders given as previous.
        auto current = load_previous_release(request.out);
        if (!current) return std::unexpected(current.error());
        previous.push_back(std::move(*current));
    }
    std::error_code error;
    fs::create_directories(request.out, error);
    if (error) return std::unexpected("Cannot create " + display(request.out) + ": " + os_error_text(error));

    ordered_json components = ordered_json::array();
    for (const auto& component : request.components) {
        auto published = publish_file(component.file, component.url.value_or(default_url(component.file)), request.out);
        if (!published) return std::unexpected(published.error());
        ordered_json entry;
        entry["id"] = component.id;
        // A component without its own version takes the release's.
        entry["version"] = component.version.value_or(request.version);
        entry["url"] = published->url;
        entry["sha256"] = published->sha256;
        entry["size"] = published->size;
        // Components missing from the map get no "unpackedSize" key at all, rather than a zero.
        if (const auto unpacked = request.unpacked_sizes.find(component.id); unpacked != request.unpacked_sizes.end()) {
            entry["unpackedSize"] = unpacked->second;
        }
        entry["type"] = component.type;
        entry["destination"] = component.destination;
        // Has to follow publish_file, which creates the folder the index is written to.
        auto index = publish_zip_index(component, published->url, request.out);
        if (!index) return std::unexpected(index.error());
        // Two layers are opened here: the expected was checked above, and the optional inside is
        // empty when the component has no index.
        if (*index) entry["index"] = std::move(**index);
        // Every earlier release is offered for each component, and the url, digest and size just
        // published describe the new side of the delta.
        auto deltas = publish_deltas(component, {published->url, published->sha256, published->size}, previous,
                                     request.out, notes);
        if (!deltas) return std::unexpected(deltas.error());
        if (!deltas->empty()) entry["deltas"] = std::move(*deltas);
        components.push_back(std::move(entry));
    }

    if (request.launcher) {
        auto published = publish_file(*request.launcher,
                                      request.launcher_url.value_or(default_url(*request.launcher)), request.out);
        if (!published) return std::unexpected(published.error());
        ordered_json launcher;
        launcher["version"] = request.version;
        // A run publishes for one platform, so the map gets the single key PLATFORM_KEY.
        launcher["platforms"][std::string(PLATFORM_KEY)] = {
            {"url", published->url}, {"sha256", published->sha256}, {"size", published->size}};
        // Written before version.json, whose "launcherSerial" refers to this manifest. A failure
        // here returns before version.json is touched.
        if (auto written = write_release_manifest(request, "launcher-version.json", std::move(launcher)); !written) {
            return written;
        }
    }

    ordered_json release;
    release["version"] = request.version;
    release["releaseDate"] = nullable(request.release_date);
    release["releaseNotes"] = nullable(request.release_notes);
    // The entries keep the order in which the request lists the components.
    release["platforms"][std::string(PLATFORM_KEY)]["components"] = std::move(components);
    // Binds the launcher manifest published with this release: a launcher
    // refuses an older one served beside it.
    std::optional<std::uint64_t> launcher_serial;
    // Needs both a launcher and a signer. Otherwise the value stays empty and no "launcherSerial"
    // is set; for a candidate, one already in the current manifest then remains as it was.
    if (request.launcher && request.signer) launcher_serial = request.signer->serial();
    return write_release_manifest(request, "version.json", std::move(release), launcher_serial);
}

}  // namespace vdk::release
