#pragma once
#include <string>

// The first thing a run does in the updater's folder (`folder`, ending in a separator): under the folder lock, it
// waits for a run that is watching its newly installed release, makes the installation wholly one release again
// after a run that was killed (see RecoverRelease), and removes what earlier runs left. False, after a box that
// says why, when the run must not go on: the lock never came, or the installation could not be made whole.
bool RecoverAtStart(const std::string& folder);
