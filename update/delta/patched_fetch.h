#pragma once
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "update/delta/patch_applier.h"
#include "update/delta/patch_offer.h"
#include "update/sink/download_sink.h"
#include "update/trust/expected_file.h"

class HttpClient;

// Makes an entry's new file from the installed one by a patch, when one of `offers` is made from it: the installed
// file (ANSI path) hashed, the patch fetched through `client` and checked against its own pins while it arrives,
// applied into `output`, and the result checked against `entry`'s size and SHA-256 before this returns true. Only
// an entry that pins a non-empty file is patched: nothing else could prove the result. False when no offer fits or
// anything on the way failed (the answer, the patch, the apply, the result); `output` may then hold part of a file
// and must be thrown away, and the caller fetches the whole file. Throws only what `output` throws for the disk
// (FileWriteError) and the client's RequestCancelled, also when `hashOfInstalled` throws it.
// `hashOfInstalled`, when given, tells the installed file's size and SHA-256 (nothing when it cannot be read), as
// InstalledHashes hashes it apart; without it the file is hashed here.
// `fellBack`, when given, is told why a patch that could have served the entry did not: the run's lines names it.
using HashOfInstalled = std::function<std::optional<FileIdentity>()>;
struct PatchFallback {
    std::string why;            // no patch was tried: the installed file unreadable, or no patch made from it
    std::exception_ptr failure; // the patch tried failed on the way
};
bool FetchByPatch(HttpClient& client, const std::string& installedPath, const ExpectedFile& entry,
                  const std::vector<PatchOffer>& offers, DownloadSink& output,
                  const HashOfInstalled& hashOfInstalled = nullptr, PatchFallback* fellBack = nullptr);
