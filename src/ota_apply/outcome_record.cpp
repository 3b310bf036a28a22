#include "ota_apply/outcome_record.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "json/parse_unique.hpp"
#include "platform/file_write.hpp"
#include "platform/text_file.hpp"

namespace brix::ota_apply {
namespace {

namespace fs = std::filesystem;
namespace js = boost::json;

constexpr std::size_t kMaxRefused = 20;
constexpr std::size_t kMaxRefusedBytes = 64 * 1024;

void replace(const fs::path& file, const js::value& document) {
    const auto written =
        platform::write_file(file, js::serialize(document) + "\n",
                             {.mode = 0644, .replace_through = fmt::format(".{}.new", file.filename().string())});
    if (!written) fmt::print(stderr, "zub-ota-apply: write {}: {}\n", file.string(), written.error().error.message());
}

// The entries refused.json holds now; a file that is missing or not of that shape holds none.
js::array refused_entries(const fs::path& file) {
    const auto document = json::parse_unique(read_text_prefix(file, kMaxRefusedBytes).value_or(""));
    js::array kept;
    const auto* versions = document && document->is_object() ? document->as_object().if_contains("versions") : nullptr;
    if (!versions || !versions->is_array()) return kept;
    for (const auto& entry : versions->as_array()) {
        const auto* fields = entry.if_object();
        if (fields && fields->size() == 3 && fields->contains("version") && fields->contains("reason") &&
            fields->contains("at"))
            kept.push_back(entry);
    }
    return kept;
}

}  // namespace

void record_outcome(const fs::path& state_dir, const Outcome& outcome, bool remember) {
    replace(
        state_dir / "outcome.json",
        js::object{
            {"version", outcome.version}, {"result", outcome.result}, {"reason", outcome.reason}, {"at", outcome.at}});
    if (!remember) return;
    const auto file = state_dir / "refused.json";
    auto entries = refused_entries(file);
    entries.erase(
        std::remove_if(entries.begin(), entries.end(),
                       [&](const js::value& entry) { return entry.at("version") == outcome.version.c_str(); }),
        entries.end());
    entries.push_back(js::object{{"version", outcome.version}, {"reason", outcome.reason}, {"at", outcome.at}});
    if (entries.size() > kMaxRefused) entries.erase(entries.begin(), entries.end() - kMaxRefused);
    replace(file, js::object{{"versions", std::move(entries)}});
}

}  // namespace brix::ota_apply
