/*
 * Makes key generation, public-key derivation and signing each throw std::runtime_error, so this
 * build verifies manifests but cannot make keys or sign.
 */
#include "tools/manifest_tool/signer.h"

#include <stdexcept>

namespace {

[[noreturn]] void NativeOnly() {
    throw std::runtime_error("making keys and signing need the tool's native build; this one only verifies");
}

} // namespace

GeneratedKey GenerateSigningKey() {
    NativeOnly();
}

std::string PublicKeyOf(const std::string&) {
    NativeOnly();
}

std::string SignBytes(const std::string&, std::string_view) {
    NativeOnly();
}
