#pragma once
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
using HashOfInstalled = std::function<std::optional<FileIdentity>()>;
bool FetchByPatch(HttpClient& client, const std::string& installedPath, const ExpectedFile& entry,
                  const std::vector<PatchOffer>& offers, DownloadSink& output,
                  const HashOfInstalled& hashOfInstalled = nullptr);
