#pragma once
#include <string>

// Where the run's lines goes: updater.log in the folder "Vornik" of the user's local application data (ANSI),
// the folder made when missing. Not beside the updater: a run that cannot write the installation's folder is the
// one support most needs to read about, no manifest entry can reach this file, and the installation holds only
// what its releases put there. Throws std::system_error when the system names no such folder.
std::string RunLogPath();
