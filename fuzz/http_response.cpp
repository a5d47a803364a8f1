// The HTTP client's reading of answers, as the update query and the downloads use it: status lines and heads,
// interim answers, framing (chunked, Content-Length, until close), gzip and deflate, redirects through their
// Location and the cookies they set. The server is a fake connection that serves the fuzzer's bytes in reads of
// varying sizes; every redirect's new connection reads on from where the last one stopped. Every input must end in
// an answer or an HttpError: any other exception that escapes is a fault, as is any crash.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "update/answer_text.h"
#include "update/download_buffer.h"
#include "update/http_client.h"

namespace {

// The server's side: the answer bytes left, and how the next read is cut.
struct Script {
    std::string_view bytes;
    std::uint32_t state;
    std::uint32_t longestRead;
    bool resetAtEnd; // the connection ends in a reset rather than a close

    std::size_t NextReadSize() {
        state ^= state << 13; // xorshift32
        state ^= state >> 17;
        state ^= state << 5;
        return 1 + state % longestRead;
    }
};

bool IsControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

class ScriptedStream : public ByteStream {
public:
    explicit ScriptedStream(Script& script) : script_(script) {}

    // Nothing an answer holds (Location, cookies) may add a line, a header or a request to what we send.
    void WriteAll(std::string_view request) override {
        const std::size_t headEnd = request.find("\r\n\r\n");
        Require(headEnd != std::string_view::npos, "a request has a head");
        std::string_view head = request.substr(0, headEnd + 2);
        while (!head.empty()) {
            const std::size_t lineEnd = head.find("\r\n");
            const std::string_view line = head.substr(0, lineEnd);
            Require(!line.empty() && std::none_of(line.begin(), line.end(), IsControl),
                    "every request line is one line of text");
            head.remove_prefix(lineEnd + 2);
        }
    }

    std::size_t ReadSome(char* buffer, std::size_t size) override {
        if (script_.bytes.empty() && script_.resetAtEnd)
            throw NetworkError("connection reset by the fake server");
        const std::size_t count = std::min({size, script_.NextReadSize(), script_.bytes.size()});
        std::memcpy(buffer, script_.bytes.data(), count);
        script_.bytes.remove_prefix(count);
        return count;
    }

private:
    Script& script_;
};

// Reads of one byte, of a few, up to whole answers at once.
constexpr std::array<std::uint32_t, 8> kLongestReads{1, 2, 3, 8, 17, 64, 512, 65536};

} // namespace

// Memory as the machine has it: a malloc beyond 64 MiB returns nothing, so that a body or an announced length too
// large to hold must fail the transfer cleanly (the download buffer takes its memory with malloc); an operator new
// beyond it is still reported, as an allocation that the answer drove without bound.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

// The first byte chooses the request (bit 0: a download into memory, else the query's form post), how the answer
// is cut into reads (bits 1 to 3: the longest read; all bits seed the sizes) and how the connection ends (bit 4:
// reset, else closed); the rest is the answer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    Script script{{reinterpret_cast<const char*>(data + 1), size - 1},
                  0x9E3779B9u ^ mode,
                  kLongestReads[(mode >> 1) & 7],
                  (mode & 0x10) != 0};

    HttpClientSettings settings;
    settings.userAgent = "www.vornik.example";
    settings.open = [&script](const std::string&, std::uint16_t, bool, const WaitPolicy&) {
        return std::make_unique<ScriptedStream>(script);
    };
    HttpClient client(settings);
    client.SetProgressHandler([](std::int64_t proceed, std::int64_t total) {
        Require(total < 0 || (proceed >= 0 && proceed <= total), "progress never passes the announced length");
    });

    try {
        if (mode & 1) {
            DownloadBuffer file;
            client.Get("http://dl.vornik.example/files/vornik.exe", file);
            std::int64_t held = 0;
            for (const std::string_view piece : file.Pieces())
                held += static_cast<std::int64_t>(piece.size());
            Require(held == file.Size(), "the buffer's pieces hold its size");
        } else {
            const std::string text = JoinAnswerLines(
                client.PostForm("http://update.vornik.example/update/", {"mac"}, {"00-1A-2B-3C-4D-5E"}));
            Require(text.find('\0') == std::string::npos, "the answer text holds no NUL");
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\r')
                    Require(i + 1 < text.size() && text[i + 1] == '\n', "every CR of the answer text ends a line");
                if (text[i] == '\n')
                    Require(i > 0 && text[i - 1] == '\r', "every LF of the answer text ends a CR LF");
            }
            Require(text.empty() || text.ends_with("\r\n"), "the answer text ends with a line break");
        }
    } catch (const HttpError&) {
        // A malformed, cut-off, undecodable or failing answer, or one too large for memory.
    } catch (const NetworkError&) {
        // The connection was reset.
    }
    return 0;
}
