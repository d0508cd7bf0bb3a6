#pragma once
// temp holds only what a later start can still use. Once a run has read the
// release manifest it knows every download still to come; whatever else
// lies in temp (downloads of components now up to date, updated
// differentially or dropped from the manifest, the launcher's download after
// its manifest changed, the parts of an abandoned differential update,
// records that name another file) is removed and logged. Only for the
// launcher that holds the install lock.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "flow/maintenance.hpp"
#include "version_check/manifest.hpp"

namespace vdk {

// A download a later start may still finish or install.
struct ExpectedDownload {
    std::string name;  // in temp
    std::string url;   // as requested
    std::string sha256;
    std::uint64_t size = 0;
};

// The downloads of `pending` components and of a launcher update still to
// be put in place.
std::vector<ExpectedDownload> expected_downloads(const std::vector<ComponentUpdate>& pending,
                                                 const LauncherUpdateOutlook& launcher);

// The names in `temp` that one of `downloads` can use: a partial file and
// its resume record when the record is for the same url and digest, or a
// whole file of the expected size (its digest is checked before it is
// used). Blocking.
std::set<std::string> usable_in_temp(const std::filesystem::path& temp,
                                     const std::vector<ExpectedDownload>& downloads);

// Removes everything else in temp, on the pool, one log line each. The
// launcher's own download is judged only when its manifest was read.
asio::awaitable<void> sweep_temp(asio::thread_pool& pool, const std::vector<ComponentUpdate>& pending,
                                 const LauncherUpdateOutlook& launcher);

}  // namespace vdk
