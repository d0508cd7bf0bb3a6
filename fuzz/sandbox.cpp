/*
 * Keeps one temporary folder for a whole fuzz run and resets only part of it between inputs. The
 * constructor lays the victim file once, while lay_release() rebuilds `root` for each input. The
 * input must be written, and be back under its own name, before check() runs, since check()
 * expects exactly `input`, `outside` and `root`. A failed check aborts the process.
 */
#include "sandbox.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "document_fuzzers.hpp"
#include "installer/staging.hpp"

namespace vdk::fuzz {

namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

Sandbox::Sandbox() {
    // mkdtemp replaces the X's in place, so the string must be writable and becomes top_ only
    // afterwards.
    std::string pattern = (fs::temp_directory_path() / "vdk-fuzz-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) fail("no sandbox folder");
    top_ = pattern;
    fs::create_directories(outside());
    write(outside() / "victim", "must stay as it is\n");
}

Sandbox::~Sandbox() { remove_tree(top_); }

void Sandbox::lay_release() {
    remove_tree(root());
    fs::create_directories(target() / "sub");
    write(target() / "a.txt", "alpha\n");
    write(target() / "sub/b.bin", std::string(3000, 'b'));
    // Fixed modes keep the umask out of the files' st_mode, which describe() records.
    fs::permissions(target() / "a.txt", fs::perms(0644));
    fs::permissions(target() / "sub/b.bin", fs::perms(0644));
    // A relative link resolves from the folder holding it: root/comp, up two, then `outside`.
    fs::create_symlink("../../outside", target() / "out");
    fs::create_symlink(outside(), target() / "abs");
    fs::create_symlink("..", target() / "sub/up");
}

void Sandbox::write_input(const void* data, std::size_t size) const {
    write(input(), std::string(static_cast<const char*>(data), size));
}

void Sandbox::check() const {
    const std::vector<std::string> outside_now = describe(outside());
    if (outside_now.size() != 1 || read(outside() / "victim") != "must stay as it is\n") fail("a write outside");
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(root())) beside.push_back(entry.path().filename());
    // An empty `root` passes too; only a name other than `comp` fails.
    if (beside.size() > 1 || (beside.size() == 1 && beside.front() != "comp")) fail("something left beside the component");
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(top_)) top.push_back(entry.path().filename());
    std::ranges::sort(top);
    if (top != std::vector<std::string>{"input", "outside", "root"}) fail("something left in the sandbox");
}

// A regular a.txt with mode 0644 gives "a.txt 33188 alpha" and its newline. A missing folder gives
// an empty list.
std::vector<std::string> describe(const fs::path& folder) {
    std::vector<std::string> lines;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        std::string line = it->path().lexically_relative(folder).native() + " " + std::to_string(info.st_mode);
        if (S_ISLNK(info.st_mode)) line += " -> " + fs::read_symlink(it->path(), error).native();
        if (S_ISREG(info.st_mode)) line += " " + read(it->path());
        lines.push_back(std::move(line));
    }
    // Directory iteration has no set order, so sorting makes two listings comparable.
    std::ranges::sort(lines);
    return lines;
}

}  // namespace vdk::fuzz
