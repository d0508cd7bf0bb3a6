#include "installer/zip_extract.hpp"
namespace vdk {
std::expected<void, std::string> extract_zip(const std::filesystem::path&, const std::filesystem::path&) {
    return std::unexpected("Cannot read ZIP: not built yet");
}
}  // namespace vdk
