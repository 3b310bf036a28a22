/*
 * Starts a script under the system's Python, polls for the file it writes and returns that file's
 * text as the port. Failures are recorded as failed expectations and do not stop the function, so
 * the caller gets a PythonPeer in either case.
 */
#include "support/python_peer.hpp"

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace brix::test {

PythonPeer start_python_peer(std::string_view script, const std::filesystem::path& port_file,
                             std::vector<std::string> more_args) {
    std::vector<std::string> args{std::string(BRIX_PEERS_DIR) + "/" + std::string(script), port_file.string()};
    args.insert(args.end(), std::make_move_iterator(more_args.begin()), std::make_move_iterator(more_args.end()));
    auto child = services::spawn(services::Command{.program = "/usr/bin/python3",
                                                   .args = std::move(args),
                                                   .env = std::nullopt,
                                                   .stdin_mode = services::Command::Stdin::kNull});
    EXPECT_TRUE(child) << child.error().message;
    PythonPeer peer;
    if (child) peer.child = std::move(*child);
    // The file's existence is the signal, so port_file must not be left over from an earlier run:
    // an old one would end the wait at once.
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(port_file); }, std::chrono::seconds(30)));
    peer.port = read_file(port_file);
    return peer;
}

}  // namespace brix::test
