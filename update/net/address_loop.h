#pragma once
#include "update/net/byte_stream.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <functional>
#include <memory>
#include <string>

// The addresses getaddrinfo gave, freed with the object.
struct AddressListFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

// Tries the addresses in their order with `connect`, which throws NetworkError for one that does not take: the
// stream of the first that does, else the error of the last tried.
std::unique_ptr<ByteStream> ConnectToFirst(const AddressList& addresses, const std::string& host,
                                           const std::function<std::unique_ptr<ByteStream>(const addrinfo&)>& connect);
