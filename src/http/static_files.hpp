// A directory served below a mount path. The rest of the path is percent-decoded segment by
// segment; segments that could name hidden files, wildcards or device-style names are refused
// with 400, ".." only drops the segment before it, and no link leads out of the directory, so
// nothing outside it is reached. Only regular files are served.
// Read-only after building; used from every pool thread at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "http/handler.hpp"

namespace brix::http {

class StaticFiles {
public:
    struct Settings {
        std::string mount;  // "" for the root, otherwise "/name"
        std::filesystem::path directory;
        // Served for a directory; without it a directory answers 404.
        std::optional<std::string> index_file;
        // The answer when no file matches.
        Handler not_found;
        // Files never opened whatever name leads to them (see open_file).
        std::vector<std::filesystem::path> never_opened = {};
    };

    // A directory that does not exist is reported once, and every request then gets not_found.
    explicit StaticFiles(Settings settings);

    Response operator()(Request& request) const;

private:
    Settings settings_;
};

}  // namespace brix::http
