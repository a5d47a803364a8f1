#include "update/trust/sha256.h"
#include "update/trust/sha256_extensions.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

struct Vector {
    std::string message;
    const char* digest;
};

// The standard's examples, and a million "a" (more than one call's worth of blocks).
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, GivesTheStandardDigests) {
    for (const Vector& vector : kVectors)
        EXPECT_EQ(ToHex(Sha256::Of(vector.message)), vector.digest) << vector.message.substr(0, 20);
}

TEST(Sha256Extensions, GivesTheStandardDigests) {
    if (!Sha256Extensions::Available())
        GTEST_SKIP() << "this processor has no SHA extensions";
    for (const Vector& vector : kVectors) {
        Sha256Extensions hash;
        hash.Update(vector.message);
        EXPECT_EQ(ToHex(hash.Finish()), vector.digest) << vector.message.substr(0, 20);
    }
}

// Every length around the padding's edges (55, 56, 63, 64 bytes past a block) and the pieces a download arrives
// in, cut anywhere: the digest is the system's digest of the whole (natively, OpenSSL's).
TEST(Sha256Extensions, AgreesWithTheSystemHowEverTheBytesArriveCut) {
    if (!Sha256Extensions::Available())
        GTEST_SKIP() << "this processor has no SHA extensions";
    std::mt19937 random(7);
    std::string bytes(3000, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    for (std::size_t size = 0; size <= 3000; size += size < 200 ? 1 : 401) {
        const std::string_view message = std::string_view(bytes).substr(0, size);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{65}, size + 1}) {
            Sha256Extensions hash;
            for (std::size_t at = 0; at < size; at += piece)
                hash.Update(message.substr(at, piece));
            ASSERT_EQ(hash.Finish(), Sha256::Of(message)) << size << " bytes in pieces of " << piece;
        }
    }
}

} // namespace
