#pragma once
#include <string>
#include <vector>

// The public keys compiled into this executable (CMake cache variable UPDATE_PUBLIC_KEYS), base64 of each key's
// DER SubjectPublicKeyInfo. None: answers are read unverified, as by updaters before signatures.
const std::vector<std::string>& TrustedKeyTexts();
