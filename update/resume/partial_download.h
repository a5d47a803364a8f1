#pragma once
#include "update/crypto/sha256.h"
#include "update/install/file_replacement.h"
#include "update/resume/resume_store.h"
#include "update/trust/expected_file.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The names of the partial downloads' files in a folder: as the run's sweep left them (RemoveUnclaimedPartials), then
// as the run's own downloads save and remove them.
using PartialDownloadFiles = std::set<std::string, std::less<>>;

// What a download that broke off for good received, saved beside its installed file until a later run continues
// it: the body's coded bytes as they came off the connection ("~upd<16 hex digits>.part", the digits taken from
// the file's name) and, written after them, a record of what they are (".rec": the entry's file name, URL, size and
// sha256, the first answer's validator, complete length and coding, how many bytes are saved, and their SHA-256). A
// body without
// content coding is saved from the download's own temporary file, so a download that does not break costs nothing;
// a coded one is written to a file of its own as it arrives.
//
// The disk is asked only about a partial the run knows to be there (PartialDownloadFiles): under Wine every name that
// is not in a folder costs a scan of the whole folder, a few of them per file of a download.
//
// Made for one row's download and destroyed before `file`: on destruction, a download that broke off (BrokeOff)
// is saved; one that failed before any body began (the server unreachable), or was cancelled while it continued
// what was saved, leaves what was saved as it was; any other outcome removes it. Nothing saved is installed unless
// the rest arrives and the whole passes the same checks as any download. Saved bytes are used only while they
// still have the SHA-256 their record names.
class PartialDownload : public ResumeStore {
public:
    // Loads what an earlier run saved for `fileName` in `folder` (a path ending in a separator) when its record
    // names this very entry (`url`, `expected`) and all of its bytes are there; anything else saved for the file is
    // removed. `file` receives the download's decoded body; `present` is the folder's partial downloads, and is brought
    // up to date.
    PartialDownload(std::string folder, std::string fileName, std::string url, const ExpectedFile& expected,
                    FileReplacement& file, PartialDownloadFiles& present);
    // Never throws: a partial that cannot be saved is fetched again.
    ~PartialDownload() override;
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;

    std::optional<SavedStart> Saved() const override { return saved_; }
    // Throws std::runtime_error when the saved bytes cannot be read as recorded.
    void Replay(const BodyConsumer& feed) override;
    void Begin(const std::optional<ContinuationBasis>& basis, ContentCoding coding) override;
    void Append(std::string_view coded) override;
    void BrokeOff() override { brokeOff_ = true; }
    void Cancelled() override { cancelled_ = true; }
    // Whether the body came after the saved bytes, replayed from the disk.
    bool Continued() const { return continued_; }

private:
    std::string Record(const Sha256Digest& savedHash) const;
    void Save();
    void Remove();

    std::string folder_;
    std::string fileName_;
    std::string url_;
    ExpectedFile expected_;
    FileReplacement& file_;
    PartialDownloadFiles& present_;
    std::string name_; // "~upd<digits>"
    std::string stem_; // folder and name_
    std::optional<SavedStart> saved_;
    // The body under way: what continues it, its coding, the coded bytes so far, and their copy when coded.
    std::optional<ContinuationBasis> basis_;
    ContentCoding coding_ = ContentCoding::identity;
    std::int64_t received_ = 0;
    std::unique_ptr<FileReplacement> coded_;
    bool began_ = false;     // a body began (Begin or Replay): what was saved no longer stands
    bool continued_ = false; // the body under way began with the saved bytes (Replay)
    bool brokeOff_ = false;
    bool cancelled_ = false;
};

// Whether `name` has the shape of a partial download's files (see PartialDownload).
bool IsPartialDownloadName(std::string_view name);
// Removes from `folder` every partial download that none of the files named in `claimed` (the files a manifest queues
// for download) would continue; returns the files of those that stay.
PartialDownloadFiles RemoveUnclaimedPartials(const std::string& folder, const std::vector<std::string>& claimed);
