/*
 * Walks the resolved addresses in order, returning the first stream `connect` gives and rethrowing
 * the last NetworkError when every address fails.
 */
#include "update/net/address_loop.h"

#include <optional>

std::unique_ptr<ByteStream> ConnectToFirst(const AddressList& addresses, const std::string& host,
                                           const std::function<std::unique_ptr<ByteStream>(const addrinfo&)>& connect) {
    std::optional<NetworkError> last;
    for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
        try {
            return connect(*address);
        } catch (const NetworkError& error) {
            last = error;
        }
    }
    if (last)
        throw *last;
    // Reached only for an empty list.
    throw NetworkError("resolve " + host + ": no address");
}
