#include "update/machine/mac_address.h"

#include "update/os/handles_win.h"

#include <windows.h>

#include <rpc.h>

#include <cstring>
#include <memory>
#include <type_traits>

namespace {

using CreateUuidFunction = RPC_STATUS(RPC_ENTRY*)(UUID*);
static_assert(sizeof(UUID) == sizeof(Uuid));

bool IsNtPlatform() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

} // namespace

std::string GetMacAddress() {
    try {
        // Loaded at run time so that a system without the RPC runtime or the function still runs, without an id.
        const UniqueModule rpc(LoadLibraryA("rpcrt4.dll"));
        if (!rpc)
            return {};
        // On the NT line UuidCreate makes random UUIDs, whose node is no address; the time-based kind is
        // UuidCreateSequential there. Older systems have only UuidCreate, and it is time-based.
        const char* name = IsNtPlatform() ? "UuidCreateSequential" : "UuidCreate";
        const auto create =
            reinterpret_cast<CreateUuidFunction>(reinterpret_cast<void (*)()>(GetProcAddress(rpc.get(), name)));
        if (!create)
            return {};
        return MacAddressFromUuids([create](Uuid& uuid) {
            UUID made{};
            const RPC_STATUS status = create(&made);
            std::memcpy(uuid.data(), &made, sizeof made);
            return static_cast<std::int32_t>(status);
        });
    } catch (...) {
        return {};
    }
}
