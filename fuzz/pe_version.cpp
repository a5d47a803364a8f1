// The portable reader of a PE file's version resource over bytes in memory: it must answer or refuse without
// reading outside the bytes it was given (AddressSanitizer sees every byte past the fuzzer's buffer).
#include <cstdint>
#include <span>

#include "update/version/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReadPeFileVersion(std::span<const std::uint8_t>(data, size));
    return 0;
}
