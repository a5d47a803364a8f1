#pragma once
#include "update/net/byte_stream.h"

#include <cstdint>
#include <memory>
#include <string>

// Resolves `host` (not timed) and connects to its addresses in turn, each connect bounded by the policy's
// time-out; the stream bounds every later wait to send or to read the same way. Throws NetworkError with the
// system's code of the failing call (of the last address tried).
std::unique_ptr<ByteStream> ConnectTcp(const std::string& host, std::uint16_t port, const WaitPolicy& policy);
