/*
 * Builds the start-up settings from environment variables, with defaults for all but the session
 * secret. AppConfig::from_env takes the paths, then the listen address, then the secret, and
 * returns at the first error. It gets the first two through DataPaths and ListenAddress, so a
 * program that reads only those arrives at the same values. Hosts, ports and paths are trimmed by
 * their reader, while the secret is kept byte for byte.
 */
#include "config/app_config.hpp"

#include <fmt/format.h>

#include "config/env.hpp"
#include "logger/process_log.hpp"
#include "text/strings.hpp"

namespace brix {
namespace {

std::expected<std::uint16_t, std::string> parse_port(std::string_view name, std::string_view value) {
    const auto parsed = text::parse_unsigned(value);
    // The range is checked before the narrowing cast, which would turn 65616 into port 80.
    if (!parsed || *parsed < 1 || *parsed > 65535) {
        return std::unexpected(
            fmt::format("{} must be a valid TCP port in 1..=65535 (got {})", name, text::quoted(value)));
    }
    return static_cast<std::uint16_t>(*parsed);
}

// A secret is taken as given: not trimmed, and an empty value counts as unset.
std::optional<std::string> secret_from(std::string_view name) {
    auto value = config::env_utf8(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

}  // namespace

std::expected<ListenAddress, std::string> ListenAddress::from_env() {
    ListenAddress address;
    // An unset, blank or non-UTF-8 value leaves the default from the struct, here and for the
    // port.
    address.host = config::env_nonempty("ZUB_HOST").value_or(address.host);
    if (auto port_text = config::env_nonempty("ZUB_PORT")) {
        auto port = parse_port("ZUB_PORT", *port_text);
        if (!port) return std::unexpected(port.error());
        address.port = *port;
    }
    return address;
}

DataPaths DataPaths::from_env() {
    DataPaths paths;
    paths.data_dir = config::env_nonempty("ZUB_DATA_DIR").value_or("/var/lib/brix");
    // The default is built on data_dir, which must therefore be read first: /data gives
    // /data/zub.db. A path set explicitly ignores data_dir.
    paths.db_path = config::env_nonempty("ZUB_DB_PATH")
                        .transform([](std::string p) { return std::filesystem::path(std::move(p)); })
                        .value_or(paths.data_dir / "zub.db");
    return paths;
}

std::expected<AppConfig, std::string> AppConfig::from_env() {
    AppConfig cfg;
    auto data = DataPaths::from_env();
    cfg.data_dir = std::move(data.data_dir);
    cfg.db_path = std::move(data.db_path);
    auto listen = ListenAddress::from_env();
    if (!listen) return std::unexpected(listen.error());
    cfg.host = std::move(listen->host);
    cfg.port = listen->port;
    // Uses cfg.data_dir, since data.data_dir has been moved from by now.
    cfg.hls_dir = config::env_nonempty("ZUB_HLS_DIR")
                      .transform([](std::string p) { return std::filesystem::path(std::move(p)); })
                      .value_or(cfg.data_dir / "hls");

    // The deprecated name is consulted only when the new one is unset, empty or not UTF-8; with
    // both set, the new one wins and no warning is logged.
    auto secret = secret_from("ZUB_JWT_SECRET");
    if (!secret) {
        secret = secret_from("BRIX_JWT_SECRET");
        if (secret) {
            log::target("brix_server::config")->warn("BRIX_JWT_SECRET is deprecated; please rename to ZUB_JWT_SECRET");
        }
    }
    if (!secret) {
        return std::unexpected(
            std::string("JWT secret not configured: set ZUB_JWT_SECRET (or the deprecated BRIX_JWT_SECRET) to a long "
                        "random value before starting brix-server. Refusing to start with an unknown default."));
    }
    // A secret too short under the new name ends start-up here and does not fall back to the
    // deprecated one. The message gives its length, not its text.
    if (secret->size() < kMinJwtSecretBytes) {
        return std::unexpected(fmt::format(
            "JWT secret must be at least 32 characters (got {}). Use a long random value for ZUB_JWT_SECRET.",
            secret->size()));
    }
    // Copied, not moved: GCC 12 at -O2 takes the move out of the optional for a copy past the
    // small-string buffer (-Warray-bounds, -Wstringop-overread).
    cfg.jwt_secret.assign(secret->begin(), secret->end());
    return cfg;
}

}  // namespace brix
