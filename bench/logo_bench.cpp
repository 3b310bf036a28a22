// Cost of turning an uploaded logo into the file to install: a large photo as JPEG, a large
// transparent PNG, and the largest image the limits accept (16000000 RGBA pixels, the whole
// 64000000-byte decoding budget). Peak memory of one run is measured in a fresh child process,
// so earlier benchmarks do not inflate it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "services/branding/jpeg_codec.hpp"
#include "services/branding/logo_limits.hpp"
#include "services/branding/logo_processor.hpp"
#include "services/branding/png_codec.hpp"

namespace {

using brix::branding::Raster;

// Smooth colour with some texture, so the encoders do real work without the file exploding.
Raster picture(std::uint32_t width, std::uint32_t height, bool translucent) {
    Raster r(width, height, 4, 1);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* px = r.row(y);
        for (std::uint32_t x = 0; x < width; ++x, px += 4) {
            px[0] = static_cast<std::uint8_t>(x * 255 / width);
            px[1] = static_cast<std::uint8_t>(y * 255 / height);
            px[2] = static_cast<std::uint8_t>((x ^ y) & 0x3F);
            px[3] = translucent ? static_cast<std::uint8_t>(128 + (x + y) % 128) : 255;
        }
    }
    return r;
}

std::vector<std::uint8_t> must(std::expected<std::vector<std::uint8_t>, std::string> file) {
    if (!file) throw std::runtime_error(file.error());
    if (file->size() > brix::branding::kMaxUploadBytes) {
        throw std::runtime_error("benchmark upload over 4 MiB");
    }
    return std::move(*file);
}

// Maximum resident set of a child that processes the upload once, in MiB. The child starts with
// the benchmark's own pages (about the size of the uploads), so the figure is the whole peak.
double child_peak_rss_mib(const std::vector<std::uint8_t>& upload) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const auto logo = brix::branding::process_logo(upload);
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const long peak_kib = logo ? usage.ru_maxrss : -1;
        const ssize_t written = ::write(fds[1], &peak_kib, sizeof peak_kib);
        ::_exit(written == sizeof peak_kib ? 0 : 1);
    }
    ::close(fds[1]);
    long peak_kib = -1;
    if (::read(fds[0], &peak_kib, sizeof peak_kib) != sizeof peak_kib) peak_kib = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return peak_kib < 0 ? -1 : static_cast<double>(peak_kib) / 1024.0;
}

void run(benchmark::State& state, const std::vector<std::uint8_t>& upload) {
    state.counters["upload_KiB"] = static_cast<double>(upload.size()) / 1024.0;
    state.counters["peak_rss_MiB"] = child_peak_rss_mib(upload);
    for (auto _ : state) {
        auto logo = brix::branding::process_logo(upload);
        if (!logo) state.SkipWithError(logo.error().c_str());
        benchmark::DoNotOptimize(logo);
    }
}

void BM_WorstAcceptedPng(benchmark::State& state) {
    static const auto upload = must(brix::branding::encode_png(picture(4000, 4000, true)));
    run(state, upload);
}
BENCHMARK(BM_WorstAcceptedPng)->Unit(benchmark::kMillisecond);

void BM_Jpeg4000x3000(benchmark::State& state) {
    static const auto upload = must(brix::branding::encode_jpeg(picture(4000, 3000, false), 90));
    run(state, upload);
}
BENCHMARK(BM_Jpeg4000x3000)->Unit(benchmark::kMillisecond);

void BM_RgbaPng2000x2000(benchmark::State& state) {
    static const auto upload = must(brix::branding::encode_png(picture(2000, 2000, true)));
    run(state, upload);
}
BENCHMARK(BM_RgbaPng2000x2000)->Unit(benchmark::kMillisecond);

}  // namespace
