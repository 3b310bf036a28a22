/*
 * Splits a query string into decoded pairs, or gives the 400 answer that read_query passes on when
 * it cannot.
 */
#include "http/query_reader.hpp"

#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

namespace brix::http {

Response query_error(std::string_view message) {
    return Response::text(400, "Query deserialize error: " + std::string(message));
}

std::expected<QueryPairs, Response> query_pairs(std::string_view query) {
    QueryPairs pairs;
    if (query.empty()) return pairs;
    // Checked first because params_view throws on text that does not parse.
    if (!boost::urls::parse_query(query)) return std::unexpected(query_error("invalid percent-encoding"));
    boost::urls::encoding_opts options;
    options.space_as_plus = true;
    for (const auto& param : boost::urls::params_view(boost::urls::string_view(query), options)) {
        // A piece such as =x has an empty key but a value, so it stays.
        if (param.key.empty() && !param.has_value) continue;
        pairs.emplace_back(param.key, param.value);
    }
    return pairs;
}

}  // namespace brix::http
