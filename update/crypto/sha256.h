#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 fed in pieces, by the system's own implementation (BCrypt on Windows, OpenSSL natively), so that a
// download is hashed while it arrives. Throws std::runtime_error when the system cannot hash.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(std::string_view bytes);
    // The digest of everything given; the object is spent afterwards.
    Sha256Digest Finish();

    static Sha256Digest Of(std::string_view bytes);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hexadecimal, two digits a byte.
std::string ToHex(std::string_view bytes);
std::string ToHex(const Sha256Digest& digest);
// Exactly 64 hexadecimal digits, either case; anything else gives nothing.
std::optional<Sha256Digest> ParseSha256Hex(std::string_view text);
