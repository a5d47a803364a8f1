/*
 * Reads the adapter address from time-based UUIDs built over the first adapter's address.
 */
#include "update/mac_address.h"
#include "update/time_uuid.h"

std::string GetMacAddress() {
    return MacAddressFromUuids([](Uuid& uuid) { return CreateTimeUuid(uuid, FirstAdapterAddress()); });
}
