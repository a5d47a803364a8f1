#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

// Machine identifier: the network adapter address that time-based UUIDs carry in their node bytes.

// A UUID laid out as the Windows RPC runtime fills it: a 32-bit field, two 16-bit fields (each in the machine's
// byte order), then eight bytes, of which the last six (bytes 10 to 15) are the node.
using Uuid = std::array<std::uint8_t, 16>;

// Fills one UUID and returns its RPC status: 0 on success, anything else (warnings included) a failure.
using UuidSource = std::function<std::int32_t(Uuid&)>;

// RPC_S_UUID_LOCAL_ONLY: the UUID was made without an adapter address and is unique to this machine only.
inline constexpr std::int32_t kUuidLocalOnly = 1824;

// The node of two UUIDs from `source` as "00-1A-2B-3C-4D-5E" (upper-case hex); "" when either call fails or
// throws, or the two nodes differ. Stops at the first failure. Never throws.
std::string MacAddressFromUuids(const UuidSource& source);

// This machine's adapter address, from the platform's time-based UUIDs: "" or 17 characters. Never throws.
std::string GetMacAddress();
