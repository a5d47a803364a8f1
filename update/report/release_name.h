#pragma once
#include <string>

struct ManifestDocument;

// The identifier of the release a manifest describes: the attribute "id" of root child 0 (the element that holds
// the serial, where the positional reading of entries never looks), as written; empty when there is none.
std::string ReadReleaseName(const ManifestDocument& document);
