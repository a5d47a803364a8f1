// Downloads one URL with the engine's HTTP client into a file, as the updater fetches a file (streamed into a
// temporary file beside TARGET, which it then replaces), and checks that the whole file arrived. bench/http.sh
// measures time and memory around it and runs curl beside it.
//
//   http_bench URL EXPECTED_BYTES TARGET
#include "update/client/http_client.h"
#include "update/install/file_replacement.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: http_bench URL EXPECTED_BYTES TARGET\n");
        return 2;
    }
    const std::int64_t expected = std::strtoll(argv[2], nullptr, 10);
    HttpClient client(HttpClientSettings{std::chrono::seconds(60), "bench", {}});
    // The updater's progress handler runs after every block; count the calls the same way.
    std::int64_t reports = 0;
    client.SetProgressHandler([&](std::int64_t, std::int64_t) { ++reports; });
    try {
        FileReplacement file(argv[3]);
        client.Get(argv[1], file);
        file.Commit();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "http_bench: %s\n", e.what());
        return 1;
    }
    struct stat written {};
    if (stat(argv[3], &written) != 0 || written.st_size != expected) {
        std::fprintf(stderr, "http_bench: wrote %lld bytes, expected %lld\n", static_cast<long long>(written.st_size),
                     static_cast<long long>(expected));
        return 1;
    }
    std::printf("%lld bytes, %lld progress reports\n", static_cast<long long>(written.st_size),
                static_cast<long long>(reports));
    return 0;
}
