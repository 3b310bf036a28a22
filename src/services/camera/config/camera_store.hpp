// The camera configuration's row in the database (camera_config, id = 1): its load and save. Call with the shared
// connection locked; nothing here runs a helper or takes another lock.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>

#include "services/camera/camera_config.hpp"

namespace brix::camera {

// The stored record corrected for the host (apply_platform_defaults with arch); the row itself
// is not rewritten. No row, or a NULL or mistyped value outside the optional texts, is an error
// naming the column; nothing is repaired.
std::expected<CameraConfig, std::string> load_camera_config(SQLite::Database& db,
                                                            const std::optional<std::string>& arch);

enum class PassphraseSave {
    kWrite,       // the record's passphrase (NULL when absent) replaces the stored one
    kKeepStored,  // the stored passphrase stays, whatever the record holds
};

// Writes every column of the row from the record (the passphrase as told). No row changes
// nothing and is no error; a database failure is its text.
std::expected<void, std::string> save_camera_config(SQLite::Database& db, const CameraConfig& config,
                                                    PassphraseSave passphrase);

// Writes the encoder codec alone; a database failure is its text.
std::expected<void, std::string> save_encoder_codec(SQLite::Database& db, const std::string& codec);

}  // namespace brix::camera
