#pragma once
// The names of files being written on other threads, and whether a new
// entry could meet one of them: an entry that names one of those files, a
// folder above one, or a file where one needs a folder must wait until they
// are written, so the archive's order settles what stands there.
#include <filesystem>
#include <string>
#include <unordered_set>

namespace vdk {

// A name as a file system that ignores case may see it.
std::string folded_name(const std::filesystem::path& name);

class PendingNames {
public:
    // `name` (relative, cleaned) is being written as a file.
    void add_file(const std::filesystem::path& name);
    // Whether a file named `name` may be written beside the pending files
    // (the same name included: that one keeps its order on one thread).
    bool file_may_join(const std::filesystem::path& name) const;
    // Whether anything else (a folder, a link) named `name` may be made now.
    bool other_may_join(const std::filesystem::path& name) const;
    void clear();

private:
    bool above_is_a_file(const std::filesystem::path& name) const;

    std::unordered_set<std::string> files_;
    std::unordered_set<std::string> folders_;  // every folder above a pending file
};

}  // namespace vdk
