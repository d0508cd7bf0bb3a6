// Saving state.json when a write or a flush fails: the error says so, the
// previous state stays readable and no temporary file is left beside it.
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/local_state.hpp"
#include "support/faulty_calls.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

using test::Call;
using test::Fault;

struct SaveFaultCase {
    const char* name;
    std::vector<Fault> faults;
    const char* error;   // empty: the save succeeds
    const char* holds;  // the version state.json holds afterwards
    friend void PrintTo(const SaveFaultCase& row, std::ostream* out) { *out << row.name; }
};

class LocalStateSaveFault : public ::testing::TestWithParam<SaveFaultCase> {};

LocalState state_with(const std::string& version) {
    LocalState state;
    state.app_version = version;
    state.components["app"] = {version, std::string(64, 'a')};
    state.installed = true;
    return state;
}

TEST_P(LocalStateSaveFault, KeepsEitherTheWholeOldStateOrTheWholeNewOne) {
    const SaveFaultCase& row = GetParam();
    test::TempDir dir;
    const auto path = dir / "state.json";
    ASSERT_TRUE(save_local_state(state_with("1.0.0"), path));
    const test::FaultyCalls calls(row.faults);

    const auto saved = save_local_state(state_with("2.0.0"), path, calls);

    EXPECT_EQ(calls.injected(), 1);
    EXPECT_EQ(test::error_of(saved), row.error);
    EXPECT_EQ(load_local_state(path), state_with(row.holds));
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"state.json"});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LocalStateSaveFault,
    ::testing::Values(
        SaveFaultCase{"DiskFull", {{Call::Write, ENOSPC}}, "Write error: No space left on device", "1.0.0"},
        SaveFaultCase{"InterruptedWriteIsRetried", {{Call::Write, EINTR}}, "", "2.0.0"},
        SaveFaultCase{"FileNotFlushed", {{Call::Fsync, EIO}}, "Write error: Input/output error", "1.0.0"},
        SaveFaultCase{"RenameRefused", {{Call::Rename, EROFS}}, "Write error: Read-only file system", "1.0.0"},
        // Renamed but not flushed: in place, yet not reported as saved.
        SaveFaultCase{"FolderNotFlushed", {{Call::Fsync, EIO, 2}}, "Write error: Input/output error", "2.0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vdk
