#pragma once
// Component urls that name their content: a file that changes gets a new url,
// so a caching server or CDN can never hand out a stale copy under a url that
// a new manifest names (every client would then fail its digest check).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/vdk-release/release_manifest.hpp"

namespace vdk::release {

// "<stem>-<first 16 hex digits of the digest>.<ext>" for the file's name, the
// extension being ".tar.gz" or the text from the last dot ("jre.tar.gz" gives
// "jre-0123456789abcdef.tar.gz"; a name without one gets no extension).
std::string content_file_name(const std::filesystem::path& file, std::string_view sha256);

// Gives every component, and the launcher, that has no url of its own its
// content-named url. A file that cannot be read keeps its default for the
// checks to refuse.
void name_urls_by_content(ReleaseRequest& request);

}  // namespace vdk::release
