// The route table and where unrouted paths go. Patterns are matched segment by segment against
// the raw path (not percent-decoded), the same text the request gate judged, so an encoded
// variant of an API path can never reach an API handler. A request goes to the route of its
// method whose pattern matches, a literal segment taking precedence over a parameter; a path
// that only routes of other methods match answers 405; unmatched paths fall to the HLS file
// service (`/hls` and below) or the web file service. A request still without its body gets
// 100 from the route that would take it instead of the handler's answer: the server then reads
// the body and asks again. Every route and file service declares its access, which the request
// gate reads through `access`. Built once, then read-only; used from every pool thread at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"
#include "http/route_access.hpp"

namespace brix::http {

// The most body bytes read for a request no route claims, or for a route that declares no limit.
inline constexpr std::size_t kDefaultBodyLimit = 65536;

// A file service and who may reach it.
struct FileService {
    Handler handler;
    RouteAccess access;
    // Nothing on its way blocks for long (files from the page cache, no database), so its
    // answers are made on the connection's I/O thread, without the hand-over to the pool.
    bool on_io_thread = false;
};

// One row of the route table as build_app declared it.
struct RouteEntry {
    std::string_view method;
    std::string_view pattern;
    RouteAccess access;
};

class Router {
public:
    Router(FileService hls_files, FileService web_files);

    // `{name}` in the pattern matches one non-empty segment and becomes a path parameter. Every
    // route of one pattern declares the same gate access, as the gate judges a wrong method by
    // the path's routes; two routes of one method never take the same paths (std::logic_error
    // otherwise).
    void add(std::string method, std::string_view pattern, Handler handler, std::size_t body_limit = kDefaultBodyLimit,
             RouteAccess access = kSession);
    // Any other method on this exact path answers 405 with Allow naming these.
    void allow_only(std::string path, std::vector<std::string> methods);

    Response operator()(Request& request) const;
    std::size_t body_limit(std::string_view method, std::string_view path) const;
    // Whether the request falls to a file service that answers on the I/O thread.
    bool answers_on_io_thread(std::string_view path) const;
    // The access of the route that takes the request; for a method no route of the path takes,
    // the access of the path's routes; else the HLS file service's under /hls, a session for any
    // other path under /api/ (an unknown API path tells a stranger nothing), and the web file
    // service's for the rest.
    RouteAccess access(std::string_view method, std::string_view path) const;
    // Every route, in the order added.
    std::vector<RouteEntry> table() const;

private:
    struct Route {
        std::string method;
        std::string pattern;
        std::vector<std::string> segments;
        bool literal;  // no parameter segment
        Handler handler;
        std::size_t body_limit;
        RouteAccess access;
    };
    struct MethodList {
        std::string path;
        std::vector<std::string> methods;
    };

    // The most literal route whose pattern matches, of the method, or of any method without one.
    const Route* find(std::optional<std::string_view> method, std::string_view path) const;

    std::vector<Route> routes_;
    std::vector<MethodList> method_lists_;
    FileService hls_files_;
    FileService web_files_;
};

}  // namespace brix::http
