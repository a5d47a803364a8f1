#include "update/resume/partial_download.h"

#include "update/crypto/sha256.h"
#include "update/install/atomic_write.h"
#include "update/install/leftover_name.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>

namespace {

constexpr std::string_view kPrefix = "~upd";
constexpr std::size_t kDigits = 16;
// Written into every record on disk, in the same words whatever the code calls it. Its number is the record's
// version: a record of another one (the first named no hash of its bytes) is no record, and is removed with them.
constexpr std::string_view kRecordHead = "vornik kept partial 2\n";
// A record holds a few short lines; anything longer is not one of ours.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
constexpr std::size_t kReplayBlock = 256 * 1024;

const char* CodingName(ContentCoding coding) {
    switch (coding) {
    case ContentCoding::gzip:
        return "gzip";
    case ContentCoding::deflate:
        return "deflate";
    case ContentCoding::identity:
        break;
    }
    return "identity";
}

std::optional<ContentCoding> CodingNamed(std::string_view name) {
    for (auto coding : {ContentCoding::identity, ContentCoding::gzip, ContentCoding::deflate})
        if (name == CodingName(coding))
            return coding;
    return std::nullopt;
}

// The record's lines that say which entry the bytes belong to.
std::string EntryLines(const std::string& fileName, const std::string& url, const ExpectedFile& expected) {
    return "file " + fileName + "\nurl " + url + "\nsize " + (expected.size ? std::to_string(*expected.size) : "-") +
           "\nsha256 " + (expected.sha256 ? ToHex(*expected.sha256) : "-") + "\n";
}

// Whether `value` fits on one line of a record.
bool FitsALine(std::string_view value) {
    return value.find_first_of("\r\n") == std::string_view::npos;
}

// The next line of `text` that begins with `key` and a blank: its value; nothing when the line is another.
std::optional<std::string_view> TakeLine(std::string_view& text, std::string_view key) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos || !text.starts_with(key) || text.size() <= key.size() || text[key.size()] != ' ')
        return std::nullopt;
    const std::string_view value = text.substr(key.size() + 1, end - key.size() - 1);
    text.remove_prefix(end + 1);
    return value;
}

std::optional<std::int64_t> Number(std::optional<std::string_view> text) {
    std::int64_t value = 0;
    if (!text || text->empty())
        return std::nullopt;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value < 0)
        return std::nullopt;
    return value;
}

// <cstdio> rather than <fstream>: a file stream brings the whole of the C++ locale library into the program.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

InputFile OpenForReading(const std::string& path) {
    return InputFile(std::fopen(path.c_str(), "rb"));
}

// The whole of a small file; nothing when it cannot be read or is larger than a record.
std::optional<std::string> ReadRecordFile(const std::string& path) {
    const InputFile in = OpenForReading(path);
    if (!in)
        return std::nullopt;
    std::string text(kMaxRecordBytes + 1, '\0');
    const std::size_t got = std::fread(text.data(), 1, text.size(), in.get());
    if (std::ferror(in.get()) || got > kMaxRecordBytes)
        return std::nullopt;
    text.resize(got);
    return text;
}

// The SHA-256 of the next `count` bytes of `in`; nothing when it holds fewer.
std::optional<Sha256Digest> HashOfBytes(std::FILE* in, std::int64_t count) {
    std::string block(kReplayBlock, '\0');
    Sha256 hash;
    while (count > 0) {
        const std::size_t got =
            std::fread(block.data(), 1, static_cast<std::size_t>(std::min<std::int64_t>(count, kReplayBlock)), in);
        if (got == 0)
            return std::nullopt;
        count -= static_cast<std::int64_t>(got);
        hash.Update(std::string_view(block.data(), got));
    }
    return hash.Finish();
}

// The SHA-256 of the first `count` bytes of the file; nothing when it holds fewer.
std::optional<Sha256Digest> HashOfFile(const std::string& path, std::int64_t count) {
    const InputFile in = OpenForReading(path);
    return in ? HashOfBytes(in.get(), count) : std::nullopt;
}

// Whether the file holds exactly `count` bytes, whose SHA-256 is `digest`.
bool FileHoldsExactly(const std::string& path, std::int64_t count, const std::optional<Sha256Digest>& digest) {
    const InputFile in = OpenForReading(path);
    return in && digest && HashOfBytes(in.get(), count) == digest && std::fgetc(in.get()) == EOF &&
           !std::ferror(in.get());
}

} // namespace

PartialDownload::PartialDownload(std::string folder, std::string fileName, std::string url,
                                 const ExpectedFile& expected, FileReplacement& file, PartialDownloadFiles& present)
    : folder_(std::move(folder)), fileName_(std::move(fileName)), url_(std::move(url)), expected_(expected),
      file_(file), present_(present), name_(std::string(kPrefix) + NameDigits(fileName_)), stem_(folder_ + name_) {
    const auto record = present_.contains(name_ + ".rec") ? ReadRecordFile(stem_ + ".rec") : std::nullopt;
    std::string_view text = record ? std::string_view(*record) : std::string_view();
    const std::string entry = std::string(kRecordHead) + EntryLines(fileName_, url_, expected_);
    if (record && text.starts_with(entry)) {
        text.remove_prefix(entry.size());
        SavedStart start;
        const auto validator = TakeLine(text, "validator");
        const auto length = Number(TakeLine(text, "length"));
        const auto coding = TakeLine(text, "coding");
        const auto received = Number(TakeLine(text, "received"));
        const auto savedHash = TakeLine(text, "saved-sha256");
        // The last line tells a whole record from one cut short.
        const bool whole = text == "end\n";
        // The bytes prove themselves before a range is asked for their rest: a file of the same length written
        // over them between runs would otherwise be spliced with the rest of another.
        if (validator && !validator->empty() && length && coding && CodingNamed(*coding) && received && *received > 0 &&
            *received < *length && savedHash && whole &&
            FileHoldsExactly(stem_ + ".part", *received, ParseSha256Hex(*savedHash)))
            saved_ = SavedStart{ContinuationBasis{std::string(*validator), *length}, *CodingNamed(*coding), *received};
    }
    if (!saved_)
        Remove();
}

PartialDownload::~PartialDownload() {
    try {
        if (brokeOff_ && basis_ && !basis_->validator.empty() && received_ > 0 && received_ < basis_->length)
            Save();
        else if (began_ && !(cancelled_ && continued_))
            Remove();
    } catch (...) {
        Remove();
    }
}

void PartialDownload::Replay(const BodyConsumer& feed) {
    Begin(saved_->basis, saved_->coding);
    continued_ = true;
    const InputFile in = OpenForReading(stem_ + ".part");
    std::string block(kReplayBlock, '\0');
    std::int64_t left = saved_->received;
    while (left > 0 && in) {
        const std::size_t got =
            std::fread(block.data(), 1, static_cast<std::size_t>(std::min<std::int64_t>(left, kReplayBlock)), in.get());
        if (got == 0)
            break;
        left -= static_cast<std::int64_t>(got);
        feed(std::string_view(block.data(), got));
    }
    if (left != 0)
        throw std::runtime_error("the saved part of the download cannot be read");
}

void PartialDownload::Begin(const std::optional<ContinuationBasis>& basis, ContentCoding coding) {
    began_ = true;
    continued_ = false;
    basis_ = basis;
    coding_ = coding;
    received_ = 0;
    brokeOff_ = false;
    coded_.reset();
    // Decoded bytes are not the bytes a range asks for: a coded body gets a copy as it came.
    if (basis_ && coding_ != ContentCoding::identity) {
        coded_ = std::make_unique<FileReplacement>(stem_ + ".part");
        // Unless the transfer breaks off, the copy is removed unread: the disk need not take it.
        coded_->FlushOnlyOnCommit();
    }
}

void PartialDownload::Append(std::string_view coded) {
    received_ += static_cast<std::int64_t>(coded.size());
    if (coded_)
        coded_->Append(coded);
}

std::string PartialDownload::Record(const Sha256Digest& savedHash) const {
    return std::string(kRecordHead) + EntryLines(fileName_, url_, expected_) + "validator " + basis_->validator +
           "\nlength " + std::to_string(basis_->length) + "\ncoding " + CodingName(coding_) + "\nreceived " +
           std::to_string(received_) + "\nsaved-sha256 " + ToHex(savedHash) + "\nend\n";
}

void PartialDownload::Save() {
    if (!FitsALine(fileName_) || !FitsALine(url_)) {
        Remove();
        return;
    }
    // Listed first: whatever of them is written before a failure is removed.
    present_.insert(name_ + ".part");
    present_.insert(name_ + ".rec");
    // The old record goes first and the new one comes last, after the bytes it describes are flushed in place: a
    // run killed in between leaves bytes without a record, which the next run removes.
    std::remove((stem_ + ".rec").c_str());
    if (coded_)
        coded_->Commit();
    else
        file_.CommitAs(stem_ + ".part");
    // Read back from the disk: a break-off is rare, and an unbroken download then pays nothing for the hash.
    const auto savedHash = HashOfFile(stem_ + ".part", received_);
    if (!savedHash) {
        Remove();
        return;
    }
    const std::string record = Record(*savedHash);
    const std::string_view pieces[] = {record};
    WriteFileAtomically(stem_ + ".rec", pieces);
}

void PartialDownload::Remove() {
    for (const char* suffix : {".rec", ".part"})
        if (present_.erase(name_ + suffix) != 0)
            std::remove((stem_ + suffix).c_str());
}

bool IsPartialDownloadName(std::string_view name) {
    if (!name.starts_with(kPrefix) || name.size() < kPrefix.size() + kDigits)
        return false;
    const std::string_view digits = name.substr(kPrefix.size(), kDigits);
    const std::string_view suffix = name.substr(kPrefix.size() + kDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
           (suffix == ".part" || suffix == ".rec");
}

PartialDownloadFiles RemoveUnclaimedPartials(const std::string& folder, const std::vector<std::string>& claimed) {
    return RemoveUnclaimedScratchFiles(folder, claimed, IsPartialDownloadName);
}
