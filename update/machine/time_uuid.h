#pragma once
#include "update/machine/mac_address.h"

#include <array>
#include <cstdint>
#include <optional>

// Time-based UUIDs (RFC 4122 version 1) made by the engine itself, for systems without the Windows RPC runtime.

using AdapterAddress = std::array<std::uint8_t, 6>;

// Fills `uuid` with a new time-based UUID whose node is `adapter` and returns 0. Without an adapter the node is
// a random multicast address, the same for the whole process, and the status kUuidLocalOnly. Never throws.
std::int32_t CreateTimeUuid(Uuid& uuid, const std::optional<AdapterAddress>& adapter);

// Native builds only: the hardware address of the first network adapter, in interface order, that is not a
// loopback and has a non-zero six-byte address; nothing when there is none.
std::optional<AdapterAddress> FirstAdapterAddress();
