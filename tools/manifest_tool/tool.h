#pragma once
#include <ostream>
#include <string>
#include <vector>

// The publisher's manifest tool. `args` are the command-line arguments after the program name, as UTF-8; the
// manifest (when no output file is named) or the check report goes to `out`, messages to `err`. Returns the exit
// code: 0 done, 1 refused or problems found, 2 wrong use or input that cannot be read.
int RunManifestTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
