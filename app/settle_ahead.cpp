#include "app/settle_ahead.h"

#include "ui/shell_icons.h"
#include "update/machine/mac_address.h"

#include <system_error>

namespace {

std::string PrepareAndReadMac() {
    // The shell builds its list once per process; the rows' own binding then finds it made.
    SystemImageList().Bind(SHGFI_SMALLICON);
    return GetMacAddress();
}

} // namespace

SettleAhead::SettleAhead() {
    try {
        mac_ = std::async(std::launch::async, PrepareAndReadMac);
    } catch (const std::system_error&) {
        // No thread to be had: Mac() does the work itself, as it was done before the settling wait was used for it.
    }
}

std::string SettleAhead::Mac() {
    return mac_.valid() ? mac_.get() : PrepareAndReadMac();
}
