#pragma once
// What starting another program needs: its environment built as a copy (no
// setenv, which would race other threads reading the environment) and spawn
// file actions that clean up after themselves.
#include <spawn.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vdk {

// The launcher's environment without the variables named in `removed`, and
// with `added` replacing variables of the same name. Values are bytes, as
// the kernel passes them: a path goes as its own bytes, UTF-8 or not.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added,
                                           const std::vector<std::string_view>& removed = {});

// The entries as the exec family takes them, ending in a null pointer; they
// point into `entries`, which must outlive them.
std::vector<char*> environment_pointers(std::vector<std::string>& entries);

// Spawn file actions that exist only when their initialisation succeeded.
class SpawnActions {
public:
    SpawnActions() : status_(::posix_spawn_file_actions_init(&actions_)) {}
    ~SpawnActions() {
        if (status_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    // 0, or the error number of the failed initialisation.
    int status() const { return status_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    int status_;
};

}  // namespace vdk
