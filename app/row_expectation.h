#pragma once
#include <vector>

#include "update/trust/expected_file.h"

// What the download of pending-update row `index` must be: what the check phase recorded for that row. For a row
// it recorded nothing for, none in a build without keys, where no download is vouched for; in a build with keys
// a refusal, since nothing signed vouches for that row and an unpinned download would bypass the signature.
ExpectedFile RowExpectation(const std::vector<ExpectedFile>& recorded, int index, bool buildHasKeys);
