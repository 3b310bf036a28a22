#include "startup/directories.hpp"

#include <system_error>

#include "logger/process_log.hpp"

namespace brix::startup {

void create_data_directories(const AppConfig& config) {
    const std::filesystem::path dirs[] = {config.data_dir, config.hls_dir, config.data_dir / "backups",
                                          config.data_dir / "recordings"};
    for (const auto& dir : dirs) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) log::target("brix_server")->warn("Failed to create directory {}: {}", dir.string(), ec.message());
    }
}

}  // namespace brix::startup
