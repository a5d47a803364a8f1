/*
 * Reads the adapter address from time-based UUIDs built over the first adapter's address.
 */
#include "update/machine/mac_address.h"
#include "update/machine/time_uuid.h"

std::string GetMacAddress() {
    return MacAddressFromUuids([](Uuid& uuid) { return CreateTimeUuid(uuid, FirstAdapterAddress()); });
}
