#pragma once
// Archives for the installer tests, made by real tools: tar and zip, and
// Python's tarfile and zipfile for entries those tools refuse to write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/process_umask.hpp"
#include "support/run_tool.hpp"

namespace vdk::test {

// A mode recorded in an archive as installed: limited by the umask.
inline unsigned masked(unsigned mode) { return mode & ~process_umask(); }

// Writes a gzip-compressed tar with Python's tarfile. `members` is Python
// code calling f(name, data, mode), d(name, mode), sym(name, target),
// hard(name, target), fifo(name) and dev(name) (a character device), in
// archive order.
inline void make_tar_gz(const std::filesystem::path& archive, const std::string& members) {
    const std::string program = R"(import io, sys, tarfile
t = tarfile.open(sys.argv[1], 'w:gz', format=tarfile.GNU_FORMAT)
def add(name, kind, mode=0o644, data=b'', link=''):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.size, info.linkname, info.mtime = kind, mode, len(data), link, 1500000000
    t.addfile(info, io.BytesIO(data) if data else None)
def f(name, data=b'', mode=0o644): add(name, tarfile.REGTYPE, mode, data)
def d(name, mode=0o755): add(name, tarfile.DIRTYPE, mode)
def sym(name, target): add(name, tarfile.SYMTYPE, 0o777, link=target)
def hard(name, target): add(name, tarfile.LNKTYPE, link=target)
def fifo(name): add(name, tarfile.FIFOTYPE)
def dev(name): add(name, tarfile.CHRTYPE)
)" + members + "\nt.close()\n";
    run_tool({"/usr/bin/python3", "-c", program, archive.string()});
}

// Writes a ZIP with Python's zipfile. `members` is Python code calling
// f(name, data, unix_mode), dos(name, data, attributes) and raw(name, data,
// external_attributes, system), in archive order.
inline void make_zip(const std::filesystem::path& archive, const std::string& members) {
    const std::string program = R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
def raw(name, data=b'', attributes=0, system=3):
    info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
    info.create_system, info.external_attr, info.compress_type = system, attributes, zipfile.ZIP_DEFLATED
    z.writestr(info, data)
    z.filelist[-1].external_attr = attributes  # zipfile records 0600 in place of "none"
def f(name, data=b'', mode=0o100644): raw(name, data, mode << 16, 3)
def dos(name, data=b'', attributes=0x20): raw(name, data, attributes, 0)
)" + members + "\nz.close()\n";
    run_tool({"/usr/bin/python3", "-c", program, archive.string()});
}

}  // namespace vdk::test
