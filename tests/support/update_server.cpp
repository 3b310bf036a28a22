#include "support/update_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/eventually.hpp"

namespace brix::test {

UpdateServer::UpdateServer(Scheme scheme) {
    std::filesystem::create_directories(dir_ / "files");
    const auto port_file = dir_ / "port";
    std::vector<std::string> args{std::string(BRIX_PEERS_DIR) + "/update_server/update_server.py", port_file.string(),
                                  (dir_ / "files").string(), (dir_ / "requests.log").string()};
    if (scheme == Scheme::kHttps) args.emplace_back("--tls");
    auto child = services::spawn(services::Command{.program = "/usr/bin/python3",
                                                   .args = std::move(args),
                                                   .env = std::nullopt,
                                                   .stdin_mode = services::Command::Stdin::kNull});
    EXPECT_TRUE(child) << child.error().message;
    if (child) child_ = std::move(*child);
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(port_file); }, std::chrono::seconds(30)));
    base_ = std::string(scheme == Scheme::kHttps ? "https" : "http") + "://127.0.0.1:" + read_file(port_file);
}

std::string UpdateServer::url(std::string_view path) const {
    return base_ + std::string(path);
}

void UpdateServer::put(std::string_view name, std::string_view bytes) const {
    dir_.write("files/" + std::string(name), bytes);
}

std::vector<std::pair<std::string, std::string>> UpdateServer::requests() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(dir_ / "requests.log");
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        out.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
    }
    return out;
}

}  // namespace brix::test
