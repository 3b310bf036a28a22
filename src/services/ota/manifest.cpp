/*
 * Reads a manifest envelope from JSON and writes its claims back in one fixed byte form.
 * canonical_claims_json builds the bytes a signature is checked over, and staged_manifest_json
 * embeds that same string. Both rest on append_string, so a change to its escaping alters what
 * verifies as well as what is staged.
 */
#include "services/ota/manifest.hpp"

#include <fmt/format.h>

#include "json/record_reader.hpp"

namespace brix::ota {
namespace {

// Boost.JSON escapes differently from what the publisher signs, so strings are written here.
void append_string(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

void append_member(std::string& out, std::string_view key, std::string_view value) {
    // The opening brace must already be in out, as back() needs a non-empty string. Ending in a
    // brace means no member yet, so no comma.
    if (out.back() != '{') out.push_back(',');
    append_string(out, key);
    out.push_back(':');
    append_string(out, value);
}

}  // namespace

std::expected<ManifestEnvelope, std::string> parse_envelope(std::string_view document) {
    return json::read_record<ManifestEnvelope>(document, json::UnknownMembers::kIgnore);
}

std::string canonical_claims_json(const ManifestClaims& claims) {
    std::string out = "{";
    // Keys and order are part of the signed bytes: reordering, renaming or adding a member makes
    // existing signatures fail.
    append_member(out, "variant", claims.variant);
    append_member(out, "version", claims.version);
    append_member(out, "bundle_url", claims.bundle_url);
    append_member(out, "bundle_sha256", claims.bundle_sha256);
    append_member(out, "min_from", claims.min_from);
    append_member(out, "issued_at", claims.issued_at);
    out.push_back('}');
    return out;
}

std::string staged_manifest_json(const ManifestEnvelope& envelope) {
    std::string out = "{";
    append_string(out, "claims");
    out.push_back(':');
    out += canonical_claims_json(envelope.claims);
    out.push_back(',');
    append_string(out, "signature_b64");
    out.push_back(':');
    append_string(out, envelope.signature_b64);
    out.push_back('}');
    return out;
}

}  // namespace brix::ota
