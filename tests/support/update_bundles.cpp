/*
 * Produces update artefacts in memory: signed manifest documents, tar archives with or without xz,
 * bare xz streams and digests. Manifest signing goes through sign_with_test_key, which returns its
 * signature in base64. Both archive paths hand libarchive a callback that appends to a
 * std::string, and that string is complete only once the writer has been closed. Failures to sign,
 * to open a writer or to write a tar header are thrown as runtime_error.
 */
#include "support/update_bundles.hpp"

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "text/c_text.hpp"
#include "text/hex.hpp"

namespace brix::test {
namespace {

constexpr std::string_view kTestSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
// Freeing a writer that is still open closes it first, which can call the output callback again;
// the string it appends to must therefore outlive the writer.
struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Encodes with padding. The buffer holds four characters per started group of three bytes, plus
// the NUL that EVP_EncodeBlock appends: a 64-byte signature gives 4 * 22 = 88 characters in an
// 89-byte buffer, and the resize drops the NUL.
std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The libarchive write callback; user is the std::string given to archive_write_open. Returning
// the full size reports that everything was taken, where a negative value would report an error.
la_ssize_t append_to_string(archive*, void* user, const void* data, std::size_t size) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

}  // namespace

std::string sign_with_test_key(std::string_view message) {
    const auto seed = text::hex_decode(kTestSeedHex).value();
    const std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
    const std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
    std::array<unsigned char, 64> signature{};
    std::size_t length = signature.size();
    // Ed25519 hashes internally, so no digest is named, and it signs only in one shot:
    // EVP_DigestSign takes the whole message and there is no update step.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        throw std::runtime_error("test signing failed");
    return base64(std::string_view(reinterpret_cast<const char*>(signature.data()), length));
}

std::string signed_manifest_document(const ota::ManifestClaims& claims) {
    boost::json::object claims_json{
        {"issued_at", claims.issued_at},   {"min_from", claims.min_from}, {"bundle_sha256", claims.bundle_sha256},
        {"bundle_url", claims.bundle_url}, {"version", claims.version},   {"variant", claims.variant}};
    // The signature covers the canonical text of the claims, not the bytes serialized here, so a
    // verifier has to rebuild that text from the parsed claims before checking it.
    const boost::json::object envelope{{"signature_b64", sign_with_test_key(ota::canonical_claims_json(claims))},
                                       {"claims", std::move(claims_json)}};
    return "  " + boost::json::serialize(envelope) + "\n";
}

namespace {

// A tar archive of the entries; xz-compressed at the preset when one is given.
std::string write_tar(const std::vector<BundleEntry>& entries, std::optional<int> xz_preset) {
    // Declared before the writer and so destroyed after it, since the writer may still append
    // while it is being freed during an exception.
    std::string out;
    const std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    // Restricted pax writes plain ustar headers and adds extended ones just for entries that need
    // them, such as those with very long names.
    archive_write_set_format_pax_restricted(writer.get());
    if (xz_preset) {
        archive_write_add_filter_xz(writer.get());
        archive_write_set_filter_option(writer.get(), "xz", "compression-level", std::to_string(*xz_preset).c_str());
    }
    // A value of 1 turns off padding of the last output block, which would otherwise add zero
    // bytes after the end of the xz stream.
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    if (archive_write_open(writer.get(), &out, nullptr, append_to_string, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(std::string(text::c_text(archive_error_string(writer.get()))));
    for (const auto& e : entries) {
        const std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        archive_entry_set_perm(entry.get(), e.mode);
        switch (e.kind) {
            case BundleEntry::Kind::kFile:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // The size goes into the header ahead of the data, and libarchive accepts no more
                // data for the entry than was declared here.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
                break;
            case BundleEntry::Kind::kDirectory:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case BundleEntry::Kind::kSymlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.content.c_str());
                break;
            case BundleEntry::Kind::kHardlink:
                // Tar stores a hard link as a header naming its target, with no data of its own;
                // for links, content is that target and not file bytes.
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), e.content.c_str());
                break;
            case BundleEntry::Kind::kFifo:
                archive_entry_set_filetype(entry.get(), AE_IFIFO);
                break;
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(std::string(text::c_text(archive_error_string(writer.get()))));
        // Only regular files have a body. For a directory or a fifo, content is ignored.
        if (e.kind == BundleEntry::Kind::kFile && !e.content.empty())
            archive_write_data(writer.get(), e.content.data(), e.content.size());
    }
    // Closing writes the end-of-archive marker and flushes the compressor, so out must not be used
    // before this.
    archive_write_close(writer.get());
    return out;
}

}  // namespace

std::string make_bundle(const std::vector<BundleEntry>& entries, int xz_preset) {
    return write_tar(entries, xz_preset);
}

std::string make_tar(const std::vector<BundleEntry>& entries) {
    return write_tar(entries, std::nullopt);
}

std::string xz_compress(std::string_view bytes) {
    std::string out;
    const std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    // The raw format adds no headers or trailer, so the xz stream unpacks to exactly the given
    // bytes. It takes a single entry, which must be a regular file; that is why a nameless one is
    // set up below.
    archive_write_set_format_raw(writer.get());
    archive_write_add_filter_xz(writer.get());
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    if (archive_write_open(writer.get(), &out, nullptr, append_to_string, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(std::string(text::c_text(archive_error_string(writer.get()))));
    const std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_write_header(writer.get(), entry.get());
    archive_write_data(writer.get(), bytes.data(), bytes.size());
    archive_write_close(writer.get());
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return text::hex_lower(digest);
}

}  // namespace brix::test
