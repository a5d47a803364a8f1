// Time per parse of one manifest text by ParseManifest and by pugixml (its defaults, copying the text as ours
// does), at several sizes; the growth with size shows whether the parse stays linear.
#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "update/manifest/manifest.h"

namespace {

std::string MakeManifest(int entries) {
    std::string text = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<update>\r\n  <service name=\"updater\"/>\r\n"
                       "  <files>\r\n";
    char line[256];
    for (int i = 0; i < entries; ++i) {
        std::snprintf(line, sizeof line,
                      "    <file file=\"plugins\\plugin%05d.dll\" version=\"1.0.%d.%d\" "
                      "url=\"http://download.vornik.example/files/plugin%05d.dll?build=2024&amp;id=%d\"/>\r\n",
                      i, i / 100, i % 100, i, i);
        text += line;
    }
    return text + "  </files>\r\n</update>\r\n";
}

// CPU time of this thread, so that other processes on a busy machine do not count.
double CpuMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The best over rounds of the mean CPU time per call, each round long enough for the clock; the best round is
// the one least disturbed.
template <typename Parse> double MicrosecondsPerParse(Parse parse) {
    int repeats = 1;
    for (;;) {
        const double start = CpuMicroseconds();
        for (int i = 0; i < repeats; ++i)
            parse();
        if (CpuMicroseconds() - start > 20000)
            break;
        repeats *= 2;
    }
    double best = 0;
    for (int round = 0; round < 15; ++round) {
        const double start = CpuMicroseconds();
        for (int i = 0; i < repeats; ++i)
            parse();
        const double perParse = (CpuMicroseconds() - start) / repeats;
        best = round == 0 ? perParse : std::min(best, perParse);
    }
    return best;
}

} // namespace

int main() {
    std::printf("%8s %10s %18s %14s %7s\n", "entries", "bytes", "ParseManifest us", "pugixml us", "ratio");
    double ratioAt10000 = 0;
    for (int entries : {1000, 10000, 100000}) {
        const std::string text = MakeManifest(entries);
        if (GetEntryCount(ParseManifest(text)) != entries) {
            std::fprintf(stderr, "ParseManifest misread the manifest\n");
            return EXIT_FAILURE;
        }
        const double ours = MicrosecondsPerParse([&] {
            if (!ParseManifest(text))
                std::abort();
        });
        const double peer = MicrosecondsPerParse([&] {
            pugi::xml_document doc;
            if (!doc.load_buffer(text.data(), text.size()))
                std::abort();
        });
        std::printf("%8d %10zu %18.1f %14.1f %7.2f\n", entries, text.size(), ours, peer, ours / peer);
        if (entries == 10000)
            ratioAt10000 = ours / peer;
    }
    std::printf("ratio at 10000 entries (ParseManifest / pugixml): %.2f\n", ratioAt10000);
}
