// Downloads one URL with the engine's HTTP client into a download buffer, as the updater fetches a file, and
// checks that the whole file arrived. bench/http.sh measures time and memory around it and runs curl beside it.
//
//   http_bench URL EXPECTED_BYTES
#include "update/download_buffer.h"
#include "update/http_client.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: http_bench URL EXPECTED_BYTES\n");
        return 2;
    }
    const std::int64_t expected = std::strtoll(argv[2], nullptr, 10);
    HttpClient client(HttpClientSettings{std::chrono::seconds(60), "bench", {}});
    // The updater's progress handler runs after every block; count the calls the same way.
    std::int64_t reports = 0;
    client.SetProgressHandler([&](std::int64_t, std::int64_t) { ++reports; });
    DownloadBuffer buffer;
    try {
        client.Get(argv[1], buffer);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "http_bench: %s\n", e.what());
        return 1;
    }
    if (buffer.Size() != expected) {
        std::fprintf(stderr, "http_bench: got %lld bytes, expected %lld\n", static_cast<long long>(buffer.Size()),
                     static_cast<long long>(expected));
        return 1;
    }
    std::printf("%lld bytes in %zu pieces, %lld progress reports\n", static_cast<long long>(buffer.Size()),
                buffer.Pieces().size(), static_cast<long long>(reports));
    return 0;
}
