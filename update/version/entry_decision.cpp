/*
 * Example: an installed "2.0" with "1.0" offered is queued, while an empty version text on a
 * present file never is.
 */
#include "update/version/entry_decision.h"

bool ShouldQueueEntry(bool fileExists, std::string_view curVersion, std::string_view newVersion) {
    if (!fileExists)
        return true;
    return !curVersion.empty() && !newVersion.empty() && curVersion != newVersion;
}
