/*
 * Picks the handler for a request by comparing its path, cut at the slashes, with each route's
 * segments. add rejects clashing routes while the table is built, which lets find settle every
 * remaining overlap by preferring literal segments. Dispatch, body limit and access all go through
 * find, so they agree on which route takes a request. Without such a route, dispatch tries the
 * allow_only lists, then the routes of other methods, then the file services.
 */
#include "http/router.hpp"

#include <algorithm>
#include <stdexcept>

namespace brix::http {

namespace {

// The segments are views into the path, which must outlive them. Empty ones are kept: "/api/x/"
// gives "", "api", "x", "", so a trailing slash makes a different path.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    // Every route has fewer segments: one allocation for the path of any of them.
    segments.reserve(8);
    while (true) {
        const auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return segments;
        path.remove_prefix(slash + 1);
    }
}

// A bare "{}" has no name and counts as literal text.
bool is_parameter(std::string_view segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

std::vector<std::string> pattern_segments(std::string_view pattern) {
    std::vector<std::string> segments;
    for (auto segment : split_path(pattern)) segments.emplace_back(segment);
    return segments;
}

// From the last segment back: the leading ones ("", "api", the family) are shared by many routes,
// the last one rarely, so a route that does not match is mostly told by one comparison.
bool matches(const std::vector<std::string>& pattern, const std::vector<std::string_view>& segments) {
    if (pattern.size() != segments.size()) return false;
    // The test lowers i before the body uses it, so the unsigned index stops at 0 without
    // wrapping. A parameter refuses only an empty segment: "/a/" does not match "/a/{id}".
    for (std::size_t i = segments.size(); i-- > 0;)
        if (is_parameter(pattern[i]) ? segments[i].empty() : pattern[i] != segments[i]) return false;
    return true;
}

bool is_under_hls(std::string_view path) {
    return path == "/hls" || path.starts_with("/hls/");
}

// Whether the patterns match exactly the same paths (parameter names aside).
bool same_shape(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (is_parameter(a[i]) != is_parameter(b[i]) || (!is_parameter(a[i]) && a[i] != b[i])) return false;
    return true;
}

// Of two patterns that match one path: whether `a` has a literal segment where `b`, reading
// from the left, first has a parameter.
bool more_literal(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Both patterns must have the same number of segments, which holds once they match one path.
    // For "/a/b/c", "/a/b/{y}" beats "/a/{x}/c": they first differ at the third segment, where
    // only the former is literal.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (is_parameter(a[i]) != is_parameter(b[i])) return is_parameter(b[i]);
    return false;
}

}  // namespace

Router::Router(FileService hls_files, FileService web_files)
    : hls_files_(std::move(hls_files)), web_files_(std::move(web_files)) {}

void Router::add(std::string method, std::string_view pattern, Handler handler, std::size_t body_limit,
                 RouteAccess access) {
    auto segments = pattern_segments(pattern);
    // All checks run before the insertion, so a throw leaves the table as it was. Patterns that
    // merely overlap, such as "/a/{x}" and "/a/b", pass.
    for (const auto& route : routes_) {
        if (!same_shape(route.segments, segments)) continue;
        if (route.method == method)
            throw std::logic_error(method + " " + std::string(pattern) + " takes the paths of " + route.pattern);
        // Session and admin routes may share a pattern, since the gate treats them alike; public
        // may not be mixed with either.
        if (!route.access.same_gate_access(access))
            throw std::logic_error("routes of " + std::string(pattern) + " declare different access");
    }
    // Worked out before the segments are moved into the route below.
    const bool literal = std::ranges::none_of(segments, is_parameter);
    routes_.push_back({std::move(method), std::string(pattern), std::move(segments), literal, std::move(handler),
                       body_limit, access});
}

void Router::allow_only(std::string path, std::vector<std::string> methods) {
    method_lists_.push_back({std::move(path), std::move(methods)});
}

const Router::Route* Router::find(std::optional<std::string_view> method, std::string_view path) const {
    const auto segments = split_path(path);
    const Route* found = nullptr;
    for (const auto& route : routes_) {
        if ((method && route.method != *method) || !matches(route.segments, segments)) continue;
        // No other match can be more literal than a pattern without parameters.
        if (route.literal) return &route;
        // On a tie the route added first stays. Ties arise only when no method is given, between
        // routes of one shape.
        if (!found || more_literal(route.segments, found->segments)) found = &route;
    }
    return found;
}

Response Router::operator()(Request& request) const {
    if (const auto* route = find(request.method, request.path)) {
        // The same request comes through twice when its body was unread at first, so the earlier
        // parameters must go.
        request.path_params.clear();
        const auto segments = split_path(request.path);
        // Both lists have equal length because the route matched. For "{id}", substr(1, 2) leaves
        // "id" as the name; the value stays as it stood in the raw path.
        for (std::size_t i = 0; i < segments.size(); ++i)
            if (is_parameter(route->segments[i]))
                request.path_params.emplace_back(route->segments[i].substr(1, route->segments[i].size() - 2),
                                                 segments[i]);
        return request.body_status == BodyStatus::kUnread ? Response::empty(100) : route->handler(request);
    }
    for (const auto& list : method_lists_) {
        // A listed method without a route of its own is not refused here and goes on to the checks
        // below. With GET and HEAD listed, POST gets "GET, HEAD" in Allow.
        if (list.path != request.path || std::ranges::find(list.methods, request.method) != list.methods.end())
            continue;
        Response refusal(405);
        std::string allow;
        for (const auto& method : list.methods) allow += (allow.empty() ? "" : ", ") + method;
        refusal.headers().set("Allow", allow);
        return refusal;
    }
    if (find(std::nullopt, request.path)) return Response::method_not_allowed();
    return is_under_hls(request.path) ? hls_files_.handler(request) : web_files_.handler(request);
}

std::size_t Router::body_limit(std::string_view method, std::string_view path) const {
    const auto* route = find(method, path);
    return route ? route->body_limit : kDefaultBodyLimit;
}

bool Router::answers_on_io_thread(std::string_view path) const {
    if (is_under_hls(path)) return hls_files_.on_io_thread;
    // The method is not known here, so a route of any method on the path rules the I/O thread out.
    return web_files_.on_io_thread && !path.starts_with("/api/") && find(std::nullopt, path) == nullptr;
}

RouteAccess Router::access(std::string_view method, std::string_view path) const {
    const auto* route = find(method, path);
    // Whichever method's route is found, the gate decides the same, as add allows no differing
    // gate access within one shape.
    if (!route) route = find(std::nullopt, path);
    if (route) return route->access;
    if (is_under_hls(path)) return hls_files_.access;
    // The web file handler still answers such a path; only the access asked for is stricter than
    // its own may be.
    if (path.starts_with("/api/")) return kSession;
    return web_files_.access;
}

std::vector<RouteEntry> Router::table() const {
    std::vector<RouteEntry> entries;
    entries.reserve(routes_.size());
    // The entries view the strings inside routes_, so they last only as long as the router and
    // until the next add.
    for (const auto& route : routes_) entries.push_back({route.method, route.pattern, route.access});
    return entries;
}

}  // namespace brix::http
