// Cost of the checks the request gate adds to a request a browser sends with its cookie or from
// a trusted network: whether the Host names the device, and whether the page that sent it is the
// server's own. They read the head only and allocate nothing unless the Host is a name the
// cheap forms do not cover (the device's host name is then asked of the kernel).
#include <benchmark/benchmark.h>

#include "http/origin.hpp"
#include "http/request.hpp"
#include "middleware/browser_origin.hpp"
#include "middleware/device_hosts.hpp"

namespace {

using namespace brix;

void BM_HostNamesTheDevice(benchmark::State& state, std::string_view host) {
    const auto hosts = middleware::DeviceHosts::parse("drone.example, field.example");
    for (auto _ : state) {
        auto named = hosts.names_device(host, nullptr);
        benchmark::DoNotOptimize(named);
    }
}
BENCHMARK_CAPTURE(BM_HostNamesTheDevice, address, std::string_view("192.168.1.20:8080"));
BENCHMARK_CAPTURE(BM_HostNamesTheDevice, fixed_name, std::string_view("zub.local:8080"));
BENCHMARK_CAPTURE(BM_HostNamesTheDevice, listed_name, std::string_view("field.example:8080"));
BENCHMARK_CAPTURE(BM_HostNamesTheDevice, foreign_name, std::string_view("rebind.evil.example:8080"));

void BM_PageOfARequest(benchmark::State& state, std::optional<std::string_view> origin) {
    http::Request request;
    request.method = "POST";
    request.path = "/api/camera/stop";
    request.headers.add("Host", "192.168.1.20:8080");
    request.headers.add("User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36");
    request.headers.add("Accept", "application/json, text/plain, */*");
    request.headers.add("Cookie", "zub_session=a.b.c");
    if (origin) request.headers.add("Origin", *origin);
    for (auto _ : state) {
        auto refused = middleware::acts_for_the_user(request) && middleware::names_other_page(request);
        benchmark::DoNotOptimize(refused);
    }
}
BENCHMARK_CAPTURE(BM_PageOfARequest, no_origin, std::nullopt);
BENCHMARK_CAPTURE(BM_PageOfARequest, own_origin, std::string_view("http://192.168.1.20:8080"));
BENCHMARK_CAPTURE(BM_PageOfARequest, other_port, std::string_view("http://192.168.1.20:8090"));

}  // namespace
