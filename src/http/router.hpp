// The route table and where unrouted paths go. Patterns are matched segment by segment against
// the raw path (not percent-decoded), the same text the request gate judged, so an encoded
// variant of an API path can never reach an API handler. Unmatched paths fall to the HLS file
// service (`/hls` and below) or the web file service. A request still without its body gets
// 100 from the route that would take it instead of the handler's answer: the server then reads
// the body and asks again. Built once, then read-only; used from every pool thread at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"

namespace brix::http {

// The most body bytes read for a request no route claims, or for a route that declares no limit.
inline constexpr std::size_t kDefaultBodyLimit = 65536;

class Router {
public:
    Router(Handler hls_files, Handler web_files);

    // `{name}` in the pattern matches one non-empty segment and becomes a path parameter.
    void add(std::string method, std::string_view pattern, Handler handler, std::size_t body_limit = kDefaultBodyLimit);
    // Any other method on this exact path answers 405 with Allow naming these.
    void allow_only(std::string path, std::vector<std::string> methods);

    Response operator()(Request& request) const;
    std::size_t body_limit(std::string_view method, std::string_view path) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
        std::size_t body_limit;
    };
    struct MethodList {
        std::string path;
        std::vector<std::string> methods;
    };

    const Route* find(std::string_view method, std::string_view path,
                      std::vector<std::pair<std::string, std::string>>* params) const;

    std::vector<Route> routes_;
    std::vector<MethodList> method_lists_;
    Handler hls_files_;
    Handler web_files_;
};

}  // namespace brix::http
