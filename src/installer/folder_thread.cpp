/*
 * A job runs on a short-lived thread with a private current folder, and the join makes its results
 * readable without a lock.
 */
#include "installer/folder_thread.hpp"

#include <sched.h>
#include <unistd.h>

#include <exception>
#include <system_error>
#include <thread>

namespace vdk {

bool run_in_folder(int folder_fd, const std::function<void()>& job) {
    bool entered = false;
    std::exception_ptr failure;
    try {
        std::thread worker([&] {
            // unshare has to come first: fchdir alone would move the current folder of the whole
            // process.
            if (::unshare(CLONE_FS) != 0 || ::fchdir(folder_fd) != 0) return;
            entered = true;
            try {
                job();
            } catch (...) {
                // An exception leaving the thread's function would end the process.
                failure = std::current_exception();
            }
        });
        worker.join();
    } catch (const std::system_error&) {
        return false;  // no thread to be had: the caller works the shared way
    }
    if (failure) std::rethrow_exception(failure);
    return entered;
}

}  // namespace vdk
