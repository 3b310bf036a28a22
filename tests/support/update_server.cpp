/*
 * Runs a Python HTTP server as a child process and shares a temporary directory with it: put
 * writes into its files directory, and requests reads back the log.
 */
#include "support/update_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/python_peer.hpp"

namespace brix::test {

UpdateServer::UpdateServer(Scheme scheme) {
    // Made before the start, because the child is given this path as an argument.
    std::filesystem::create_directories(dir_ / "files");
    std::vector<std::string> args{(dir_ / "files").string(), (dir_ / "requests.log").string()};
    if (scheme == Scheme::kHttps) args.emplace_back("--tls");
    auto peer = start_python_peer("update_server/update_server.py", dir_ / "port", std::move(args));
    child_ = std::move(peer.child);
    base_ = std::string(scheme == Scheme::kHttps ? "https" : "http") + "://127.0.0.1:" + peer.port;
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
        // Splits at the first tab. A line without one is taken whole as the path, with an empty
        // second part.
        out.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
    }
    return out;
}

}  // namespace brix::test
