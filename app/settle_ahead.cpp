#include "app/settle_ahead.h"

#include "ui/shell_icons.h"
#include "update/machine/mac_address.h"

#include <system_error>

namespace {

// Delay-loaded by the engine and first called by the query or the reading of its answer: the network and its proxy
// settings, TLS, the manifest's signature and hashes. Loaded by name like the delay-load does, so from System32.
constexpr const wchar_t* kQueryDlls[] = {L"ws2_32.dll", L"winhttp.dll", L"secur32.dll", L"crypt32.dll", L"bcrypt.dll"};

} // namespace

SettleAhead::Prepared SettleAhead::Prepare() {
    Prepared prepared;
    // The shell builds its list once per process; the rows' own binding then finds it made.
    SystemImageList().Bind(SHGFI_SMALLICON);
    for (const wchar_t* dll : kQueryDlls)
        prepared.dlls.emplace_back(LoadLibraryW(dll));
    prepared.mac = GetMacAddress();
    return prepared;
}

SettleAhead::SettleAhead() {
    try {
        prepared_ = std::async(std::launch::async, Prepare);
    } catch (const std::system_error&) {
        // No thread to be had: Mac() does the work itself, as it was done before the settling wait was used for it.
    }
}

std::string SettleAhead::Mac() {
    Prepared prepared = prepared_.valid() ? prepared_.get() : Prepare();
    dlls_ = std::move(prepared.dlls);
    return std::move(prepared.mac);
}
