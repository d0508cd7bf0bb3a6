// Time to place an install in a staged rollout: the bucket of random install
// ids for one candidate version (SHA-256 over "<id>:<version>"), as every
// start computes it once per candidate. Prints the median over several runs
// of the time per bucket, and the share taken at 10 % as a sanity check.
// Usage: [COUNT]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "version_check/rollout.hpp"

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 200000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: %s [COUNT]\n", argv[0]);
        return 2;
    }
    std::mt19937_64 random(42);
    std::vector<std::string> ids;
    for (long i = 0; i < count; ++i) ids.push_back(fmt::format("{:016x}{:016x}", random(), random()));

    std::vector<double> per_bucket_us;
    long taken = 0;
    for (int run = 0; run < 5; ++run) {
        taken = 0;
        const auto started = std::chrono::steady_clock::now();
        for (const std::string& id : ids) taken += vdk::takes_candidate(vdk::rollout_bucket(id, "1.3.0"), 10.0) ? 1 : 0;
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - started;
        per_bucket_us.push_back(took.count() / static_cast<double>(count));
    }
    std::sort(per_bucket_us.begin(), per_bucket_us.end());
    std::printf("rollout bucket: %.3f us per install id (median of 5 runs over %ld ids); share at 10 %%: %.2f %%\n",
                per_bucket_us[per_bucket_us.size() / 2], count, 100.0 * static_cast<double>(taken) / static_cast<double>(count));
    return 0;
}
