#pragma once
#include "update/install/file_replacement.h"
#include "update/resume/body_keeper.h"
#include "update/trust/expected_file.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The names of the kept partials' files in a folder: as the run's sweep left them (RemoveUnclaimedPartials), then
// as the run's own downloads keep and remove them.
using KeptPartialFiles = std::set<std::string, std::less<>>;

// What a download that broke off for good received, kept beside its installed file until a later run continues
// it: the body's coded bytes as they came off the connection ("~upd<16 hex digits>.part", the digits taken from
// the file's name) and, written after them, a record of what they are (".rec": the entry's file name, URL, size and
// sha256, the first answer's validator, complete length and coding, and how many bytes are kept). A body without
// content coding is kept from the download's own temporary file, so a download that does not break costs nothing;
// a coded one is written to a file of its own as it arrives.
//
// The disk is asked only about a partial the run knows to be there (KeptPartialFiles): under Wine every name that
// is not in a folder costs a scan of the whole folder, a few of them per file of a download.
//
// Made for one row's download and destroyed before `file`: on destruction, a download that broke off (BrokeOff)
// is kept; one that failed before any body began (the server unreachable, a cancel) leaves what was kept as it
// was; any other outcome removes it. Nothing kept is installed unless the rest arrives and the whole passes the
// same checks as any download.
class KeptPartial : public BodyKeeper {
public:
    // Loads what an earlier run kept for `fileName` in `folder` (a path ending in a separator) when its record
    // names this very entry (`url`, `expected`) and all of its bytes are there; anything else kept for the file is
    // removed. `file` receives the download's decoded body; `present` is the folder's kept partials, and is kept
    // up to date.
    KeptPartial(std::string folder, std::string fileName, std::string url, const ExpectedFile& expected,
                FileReplacement& file, KeptPartialFiles& present);
    // Never throws: a partial that cannot be kept is fetched again.
    ~KeptPartial() override;
    KeptPartial(const KeptPartial&) = delete;
    KeptPartial& operator=(const KeptPartial&) = delete;

    std::optional<KeptStart> Kept() const override { return kept_; }
    // Throws std::runtime_error when the kept bytes cannot be read as recorded.
    void Replay(const BodyConsumer& feed) override;
    void Begin(const std::optional<ContinuationBasis>& basis, ContentCoding coding) override;
    void Append(std::string_view coded) override;
    void BrokeOff() override { brokeOff_ = true; }

private:
    std::string Record() const;
    void Keep();
    void Remove();

    std::string folder_;
    std::string fileName_;
    std::string url_;
    ExpectedFile expected_;
    FileReplacement& file_;
    KeptPartialFiles& present_;
    std::string name_; // "~upd<digits>"
    std::string stem_; // folder and name_
    std::optional<KeptStart> kept_;
    // The body under way: what continues it, its coding, the coded bytes so far, and their copy when coded.
    std::optional<ContinuationBasis> basis_;
    ContentCoding coding_ = ContentCoding::identity;
    std::int64_t received_ = 0;
    std::unique_ptr<FileReplacement> coded_;
    bool began_ = false; // a body began (Begin or Replay): what was kept no longer stands
    bool brokeOff_ = false;
};

// Whether `name` has the shape of a kept partial's files (see KeptPartial).
bool IsKeptPartialName(std::string_view name);
// Removes from `folder` every kept partial that none of the files named in `claimed` (the files a manifest queues
// for download) would continue; returns the files of those that stay.
KeptPartialFiles RemoveUnclaimedPartials(const std::string& folder, const std::vector<std::string>& claimed);
