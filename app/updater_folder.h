#pragma once
#include <string>

// The folder of the running executable with a trailing backslash, in the ANSI code page ("C:\App\").
// Throws std::system_error when the system cannot name the executable.
std::string UpdaterFolder();
