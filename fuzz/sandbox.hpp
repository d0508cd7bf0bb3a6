#pragma once
// A folder of the fuzzer's own for the install fuzzers: `root` holds the
// installed component, `outside` a file that no install may reach, and the
// input is written beside them. check() stops the run when anything outside
// the component changed or the install left something behind.
#include <filesystem>
#include <string>
#include <vector>

namespace vdk::fuzz {

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& top() const { return top_; }
    std::filesystem::path root() const { return top_ / "root"; }
    std::filesystem::path target() const { return root() / "comp"; }
    std::filesystem::path outside() const { return top_ / "outside"; }
    std::filesystem::path input() const { return top_ / "input"; }

    // The installed release laid anew: a few files and folders, and links
    // that lead out of it (relative, absolute and to the folder above). The
    // absolute one names this sandbox, so the seeds' deltas remove it.
    void lay_release();
    // Writes the input file.
    void write_input(const void* data, std::size_t size) const;
    // Nothing outside the component changed, and beside it lies nothing but it.
    void check() const;

private:
    std::filesystem::path top_;
};

// Every entry below `folder` with its kind, mode and content, links not
// followed: equal before and after means untouched.
std::vector<std::string> describe(const std::filesystem::path& folder);

}  // namespace vdk::fuzz
