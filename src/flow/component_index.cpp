/*
 * Decides whether a component can be served through a ZIP index, and fetches that index. The
 * checks run from cheap to costly: the manifest's stated size before any request, then the body's
 * length, then its digest, and only then the parse. Each failure comes back as text, so the batch
 * can log it and fall back to the whole download.
 */
#include "flow/component_index.hpp"

#include "common/sha256.hpp"
#include "common/archive_format.hpp"
#include "flow/component_naming.hpp"
#include "version_check/manifest_fetch.hpp"
#include "version_check/version_check.hpp"

namespace vdk {

bool has_zip_index(const ComponentUpdate& component) {
    return component.kind == ComponentKind::ZipArchive && component.index.has_value();
}

asio::awaitable<std::expected<ZipIndex, std::string>> fetch_component_index(HttpClient& client,
                                                                            const ComponentIndexReference& reference) {
    if (reference.size > MANIFEST_BODY_LIMIT) co_return std::unexpected("the index is larger than 16 MiB");
    auto body = co_await fetch_manifest_body(client, resolve_download_url(reference.url), "the index");
    if (!body) co_return std::unexpected(body.error());
    // The digest would also catch a wrong length; this test comes first to name both sizes.
    if (body->size() != reference.size) {
        co_return std::unexpected("the index has " + std::to_string(body->size()) + " bytes, the manifest says " +
                                  std::to_string(reference.size));
    }
    if (sha256_of_text(*body) != reference.sha256) {
        co_return std::unexpected("the index does not have the digest the manifest gives");
    }
    auto index = parse_zip_index(*body);
    if (!index) co_return std::unexpected("the index is not valid: " + index.error());
    co_return std::move(*index);
}

}  // namespace vdk
