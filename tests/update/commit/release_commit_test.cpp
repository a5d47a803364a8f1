#include "tests/support/scratch_folder.h"
#include "update/commit/refused_releases.h"
#include "update/commit/release_commit.h"
#include "update/commit/release_journal.h"
#include "update/install/atomic_write.h"
#include "update/install/leftover_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "update/install/file_replacement.h"

#ifdef _WIN32
#include <windows.h>

#include <thread>
#endif

namespace fs = std::filesystem;

namespace {

// Release A installed, release B staged beside it: two files replaced and one that A lacks.
class ReleaseCommitTest : public ScratchFolderTest {
protected:
    const std::map<std::string, std::string> releaseA{{"core.dll", "core A"}, {"program.exe", "program A"}};
    const std::map<std::string, std::string> releaseB{
        {"core.dll", "core B"}, {"program.exe", "program B"}, {"plugin.dll", "plugin B"}};

    std::string Folder() const { return (root_ / "").string(); }

    void SetUp() override {
        ScratchFolderTest::SetUp();
        for (const auto& [name, bytes] : releaseA)
            Write(PathOf(name), bytes);
        for (const auto& [name, bytes] : releaseB) {
            // One file unpinned: its size alone proves it.
            std::optional<Sha256Digest> sha256;
            if (name != "plugin.dll")
                sha256 = Sha256::Of(bytes);
            StagedFile file{name, PathOf(NewLeftoverName(LeftoverKind::temporary)),
                            static_cast<std::int64_t>(bytes.size()), sha256};
            Write(file.stagedPath, bytes);
            staged_.push_back(file);
        }
    }

    // Every file of the folder but the records, by name.
    std::map<std::string, std::string> Installed() const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(root_)) {
            const std::string name = e.path().filename().string();
            if (name != kJournalName && name != kRefusedReleasesName)
                files[name] = Read(e.path().string());
        }
        return files;
    }
    bool Exists(const std::string& name) const { return fs::exists(root_ / name); }

    // The journal a commit of the staged files writes, and its renames in order, each a step a kill can follow.
    ReleaseJournal Journal() const {
        ReleaseJournal journal;
        journal.release = "files:b";
        for (const StagedFile& file : staged_)
            journal.entries.push_back({file.name, fs::path(file.stagedPath).filename().string(),
                                       NewLeftoverName(LeftoverKind::movedAside), releaseA.contains(file.name),
                                       file.size, file.sha256});
        return journal;
    }
    std::vector<std::function<void()>> Renames(const ReleaseJournal& journal) const {
        std::vector<std::function<void()>> steps;
        for (const JournalEntry& entry : journal.entries) {
            const fs::path target = root_ / entry.name;
            if (entry.hadOld)
                steps.push_back([=, this] { fs::rename(target, root_ / entry.aside); });
            steps.push_back([=, this] { fs::rename(root_ / entry.staged, target); });
        }
        return steps;
    }
    void WriteJournal(const std::string& text) { Write(PathOf(kJournalName), text); }

    std::vector<StagedFile> staged_;
};

TEST_F(ReleaseCommitTest, CommitPutsTheReleaseInPlaceWithTheOldFilesAsideUntilAccepted) {
    CommitRelease(Folder(), "files:b", staged_);
    std::map<std::string, std::string> installed = Installed();
    std::size_t aside = 0;
    for (auto it = installed.begin(); it != installed.end();)
        it = IsLeftoverName(it->first) && it->first.ends_with(".old") ? (++aside, installed.erase(it)) : ++it;
    EXPECT_EQ(installed, releaseB);
    EXPECT_EQ(aside, releaseA.size()) << "each replaced file waits aside for a take-back";
    const std::optional<ReleaseJournal> journal = ParseJournal(Read(PathOf(kJournalName)));
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->stage, JournalStage::committed);

    AcceptRelease(Folder());
    EXPECT_EQ(Installed(), releaseB) << "nothing but the release is left once it is accepted";
    EXPECT_FALSE(Exists(kJournalName));
}

TEST_F(ReleaseCommitTest, TakeBackRestoresTheOldReleaseWholeAndRefusesTheNewOne) {
    CommitRelease(Folder(), "files:b", staged_);
    TakeBackRelease(Folder());
    EXPECT_EQ(Installed(), releaseA);
    EXPECT_FALSE(Exists(kJournalName));
    EXPECT_TRUE(IsReleaseRefused(PathOf(kRefusedReleasesName), "files:b"));
    EXPECT_FALSE(IsReleaseRefused(PathOf(kRefusedReleasesName), "files:c"));
}

TEST_F(ReleaseCommitTest, FailedStepUndoesTheWholeCommitAndNamesItsFile) {
    // The last file's new bytes are gone before its turn: the files before it were already replaced.
    fs::remove(staged_.back().stagedPath);
    try {
        CommitRelease(Folder(), "files:b", staged_);
        FAIL() << "the commit went through without a file";
    } catch (const ReleaseCommitError& error) {
        EXPECT_EQ(error.installedPath, PathOf(staged_.back().name));
    }
    std::map<std::string, std::string> installed = Installed();
    EXPECT_EQ(installed, releaseA) << "the old release whole, with no scratch file left";
    EXPECT_FALSE(Exists(kJournalName));
}

// Release B as the download phase stages it: each file still held open by the writer that made it, moved through
// it. `missing`, when named, is staged by name instead, with its bytes gone, so that the commit fails at its turn.
std::vector<StagedFile> StageThroughWriters(const std::map<std::string, std::string>& release,
                                            std::vector<std::unique_ptr<FileReplacement>>& writers,
                                            const std::function<std::string(const std::string&)>& pathOf,
                                            const std::string& missing = {}) {
    std::vector<StagedFile> files;
    for (const auto& [name, bytes] : release) {
        const auto size = static_cast<std::int64_t>(bytes.size());
        if (name == missing) {
            files.push_back({name, pathOf(NewLeftoverName(LeftoverKind::temporary)), size, Sha256::Of(bytes)});
            continue;
        }
        FileReplacement& writer = *writers.emplace_back(std::make_unique<FileReplacement>(pathOf(name)));
        writer.Append(bytes);
        files.push_back({name, writer.StageForMove(), size, Sha256::Of(bytes), &writer});
    }
    return files;
}

// The commit lets go of every writer's file, whatever its end: under Windows a file still held would refuse the
// take-back, or the undoing of a failed commit, its rename or its removal.
TEST_F(ReleaseCommitTest, FilesHeldByTheirWritersAreMovedAndLetGo) {
    std::vector<std::unique_ptr<FileReplacement>> writers;
    CommitRelease(Folder(), "files:b", StageThroughWriters(releaseB, writers, [this](auto& n) { return PathOf(n); }));
    TakeBackRelease(Folder());
    EXPECT_EQ(Installed(), releaseA);

    writers.clear();
    // The middle file fails: the one before it was moved, the one after it is still held when the undoing begins.
    const std::vector<StagedFile> files = StageThroughWriters(
        releaseB, writers, [this](auto& n) { return PathOf(n); }, "plugin.dll");
    ASSERT_EQ(files[1].name, "plugin.dll");
    EXPECT_THROW(CommitRelease(Folder(), "files:c", files), ReleaseCommitError);
    EXPECT_EQ(Installed(), releaseA) << "the old release whole, with no scratch file left";
    EXPECT_FALSE(Exists(kJournalName));
}

// A kill after every step of the commit: the next run's recovery leaves one release, whole, and nothing else.
TEST_F(ReleaseCommitTest, RecoveryAfterAKillAtEveryStepOfTheCommit) {
    const ReleaseJournal journal = Journal();
    const auto renames = Renames(journal);
    const std::map<std::string, std::string> folderA = Installed();
    for (std::size_t done = 0; done <= renames.size(); ++done) {
        // A new file whose bytes are not the pinned ones, or an unpinned one cut short.
        for (const std::string damaged : {"", "program.exe", "plugin.dll"}) {
            SCOPED_TRACE("killed after " + std::to_string(done) + " renames, damaged: " + damaged);
            // Each row starts from A with B staged.
            for (const auto& e : fs::directory_iterator(root_))
                fs::remove(e.path());
            for (const auto& [name, bytes] : folderA)
                Write(PathOf(name), bytes);
            WriteJournal(JournalText(journal));
            for (std::size_t step = 0; step < done; ++step)
                renames[step]();
            for (const JournalEntry& entry : journal.entries) {
                // Wherever the new bytes are by now: under their scratch name or their own.
                const std::string path = PathOf(Exists(entry.staged) ? entry.staged : entry.name);
                if (entry.name == damaged)
                    Write(path, entry.sha256 ? std::string(Read(path).size(), 'x') : "cut");
            }
            EXPECT_EQ(RecoverRelease(Folder()), damaged.empty() ? Recovery::rolledForward : Recovery::rolledBack);
            EXPECT_EQ(Installed(), damaged.empty() ? releaseB : releaseA);
            EXPECT_FALSE(Exists(kJournalName));
            EXPECT_FALSE(Exists(kRefusedReleasesName)) << "a commit cut short refuses nothing";
        }
    }
}

// A kill during the watch, or at any step of a take-back.
TEST_F(ReleaseCommitTest, RecoveryAfterTheCommit) {
    ReleaseJournal journal = Journal();
    for (const auto& rename : Renames(journal))
        rename();
    WriteJournal(JournalText(journal) + JournalMark(JournalStage::committed));
    const std::map<std::string, std::string> committed = Installed();

    EXPECT_EQ(RecoverRelease(Folder()), Recovery::accepted) << "killed during the watch";
    EXPECT_EQ(Installed(), releaseB);

    // The take-back goes entry by entry from the last: the new file displaced, then the old one renamed back.
    std::vector<std::function<void()>> undo;
    for (const JournalEntry& entry : journal.entries) {
        undo.insert(undo.begin(), [=, this] { fs::remove(root_ / entry.name); });
        if (entry.hadOld)
            undo.insert(undo.begin() + 1, [=, this] { fs::rename(root_ / entry.aside, root_ / entry.name); });
    }
    for (std::size_t done = 0; done <= undo.size(); ++done) {
        SCOPED_TRACE("take-back killed after " + std::to_string(done) + " steps");
        for (const auto& e : fs::directory_iterator(root_))
            fs::remove(e.path());
        for (const auto& [name, bytes] : committed)
            Write(PathOf(name), bytes);
        WriteJournal(JournalText(journal) + JournalMark(JournalStage::committed) +
                     JournalMark(JournalStage::takingBack));
        for (std::size_t step = 0; step < done; ++step)
            undo[step]();
        EXPECT_EQ(RecoverRelease(Folder()), Recovery::takenBack);
        EXPECT_EQ(Installed(), releaseA);
        EXPECT_TRUE(IsReleaseRefused(PathOf(kRefusedReleasesName), "files:b"));
        EXPECT_FALSE(Exists(kJournalName));
    }
}

// A journal that is there but cannot be read is not taken for none: the run would go on over a half-done commit.
TEST_F(ReleaseCommitTest, UnreadableJournalStopsTheRecovery) {
    const ReleaseJournal journal = Journal();
    const auto renames = Renames(journal);
    renames.front()();
    const std::map<std::string, std::string> halfDone = Installed();
    fs::create_directory(root_ / kJournalName);
    EXPECT_THROW(RecoverRelease(Folder()), FileWriteError);
    fs::remove(root_ / kJournalName);
    EXPECT_EQ(Installed(), halfDone) << "nothing moved on a journal it could not read";
}

#ifdef _WIN32
// A run killed while it wrote the journal lets go of the folder lock before its handles close: the next run waits
// the moment out and recovers from the journal.
TEST_F(ReleaseCommitTest, JournalHeldByADyingRunIsWaitedFor) {
    ReleaseJournal journal = Journal();
    for (const auto& rename : Renames(journal))
        rename();
    WriteJournal(JournalText(journal) + JournalMark(JournalStage::committed));
    HANDLE held = CreateFileA(PathOf(kJournalName).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread closer([held] {
        Sleep(300);
        CloseHandle(held);
    });
    const Recovery recovery = RecoverRelease(Folder());
    closer.join();
    EXPECT_EQ(recovery, Recovery::accepted);
    EXPECT_EQ(Installed(), releaseB);
}

// The updater replaces itself in the commit. A running executable is mapped as an image by the loader: Windows, and
// Wine alike, then let it be renamed, but neither written, replaced nor deleted; the module loaded here is held the
// same way. A manifest may name it by its short alias, and the new file still takes the long name, which shortcuts
// use.
TEST_F(ReleaseCommitTest, HeldExecutableGoesAsideAndComesBack) {
    const std::string updater = PathOf("vornik-updater.exe");
    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    fs::copy_file(self, updater);
    const std::string oldBytes = Read(updater);
    HMODULE image = LoadLibraryExA(updater.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(image, nullptr);
    Write(PathOf("new.bin"), "new updater");
    ASSERT_FALSE(MoveFileExA(PathOf("new.bin").c_str(), updater.c_str(), MOVEFILE_REPLACE_EXISTING))
        << "the file is not held as a running executable is";
    fs::remove(PathOf("new.bin"));
    char alias[MAX_PATH] = {};
    ASSERT_GT(GetShortPathNameA(updater.c_str(), alias, MAX_PATH), 0u);
    const std::string name = fs::path(alias).filename().string();
    const auto stageUpdater = [&] {
        std::vector<StagedFile> files = staged_;
        files.push_back({name, PathOf(NewLeftoverName(LeftoverKind::temporary)), 11, Sha256::Of("new updater")});
        Write(files.back().stagedPath, "new updater");
        return files;
    };
    std::map<std::string, std::string> releaseAWithUpdater = releaseA;
    releaseAWithUpdater["vornik-updater.exe"] = oldBytes;
    std::map<std::string, std::string> releaseBWithUpdater = releaseB;
    releaseBWithUpdater["vornik-updater.exe"] = "new updater";

    CommitRelease(Folder(), "files:b", stageUpdater());
    EXPECT_EQ(Read(updater), "new updater");
    TakeBackRelease(Folder());
    EXPECT_EQ(Installed(), releaseAWithUpdater) << "the held file is renamed back into its name";

    for (StagedFile& file : staged_)
        Write(file.stagedPath, releaseB.at(file.name));
    CommitRelease(Folder(), "files:b", stageUpdater());
    AcceptRelease(Folder());
    std::map<std::string, std::string> installed = Installed();
    std::vector<std::string> aside;
    for (auto it = installed.begin(); it != installed.end();)
        it = IsLeftoverName(it->first) ? (aside.push_back(it->second), installed.erase(it)) : ++it;
    EXPECT_EQ(installed, releaseBWithUpdater);
    EXPECT_EQ(aside, std::vector<std::string>{oldBytes}) << "the held old file waits aside for the next start";
    FreeLibrary(image);
    RemoveLeftoverFiles(Folder());
    EXPECT_EQ(Installed(), releaseBWithUpdater);
}
#endif

TEST(ReleaseJournalTest, ReadsBackWhatItWrote) {
    ReleaseJournal journal;
    journal.release = "serial:12";
    journal.entries.push_back(
        {"skins\\蓝 色.dll", "~upd0123456789abcdef.tmp", "~upd0123456789abcdef.old", true, 1, Sha256::Of("x")});
    journal.entries.push_back({"new.dll", "~upd1111111111111111.tmp", "~upd2222222222222222.old", false, 0, {}});
    const std::string text = JournalText(journal);
    for (const auto& [marks, stage] :
         std::vector<std::pair<std::string, JournalStage>>{{"", JournalStage::begun},
                                                           {"committed\n", JournalStage::committed},
                                                           {"committed\ntaking back\n", JournalStage::takingBack},
                                                           {"committed\ntaking ba", JournalStage::committed}}) {
        SCOPED_TRACE(marks);
        const std::optional<ReleaseJournal> read = ParseJournal(text + marks);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->release, journal.release);
        EXPECT_EQ(read->entries, journal.entries);
        EXPECT_EQ(read->stage, stage);
    }
}

TEST(ReleaseJournalTest, RefusesWhatIsNotAWholeJournalOfItsOwnShape) {
    const std::string head = "vornik release journal 1\nrelease files:b\n";
    const std::string digest = ToHex(Sha256::Of("x"));
    const std::string good = "file 1 6 " + digest + " ~upd0123456789abcdef.tmp ~upd0123456789abcdef.old core.dll\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"cut inside the list", head + good},
        {"a count that is not the list's", head + good + "end 2\n"},
        {"a name that leaves the folder",
         head + "file 1 6 " + digest + " ~upd0123456789abcdef.tmp ~upd0123456789abcdef.old ..\\evil.dll\nend 1\n"},
        {"a scratch name not of the updater's shape",
         head + "file 1 6 " + digest + " program.exe ~upd0123456789abcdef.old core.dll\nend 1\n"},
        {"a size that is not one",
         head + "file 1 -6 - ~upd0123456789abcdef.tmp ~upd0123456789abcdef.old core.dll\nend 1\n"},
        {"a damaged digest", head + "file 1 6 abc ~upd0123456789abcdef.tmp ~upd0123456789abcdef.old core.dll\nend 1\n"},
        {"an unknown mark", head + good + "end 1\ndone\n"},
        {"another file", "release files:b\n"},
    };
    for (const auto& row : cases)
        EXPECT_FALSE(ParseJournal(row.text)) << row.what;
}

TEST(RefusedReleaseKeyTest, UnsignedKeyChangesWithWhatTellsFilesApart) {
    const auto key = [](std::string_view name, std::optional<std::int64_t> size, std::optional<Sha256Digest> sha256,
                        std::string_view version, std::string_view url) {
        UnsignedReleaseKey release;
        release.Add(name, size, sha256, version, url);
        return release.Finish();
    };
    const std::string base = key("a.dll", 5, Sha256::Of("a"), "1.0", "http://x/a");
    EXPECT_EQ(base, key("a.dll", 5, Sha256::Of("a"), "2.0", "http://y/a")) << "a pinned file is its bytes";
    EXPECT_NE(base, key("a.dll", 5, Sha256::Of("b"), "1.0", "http://x/a"));
    EXPECT_NE(base, key("a.dll", 6, Sha256::Of("a"), "1.0", "http://x/a"));
    EXPECT_NE(base, key("b.dll", 5, Sha256::Of("a"), "1.0", "http://x/a"));
    const std::string unpinned = key("a.dll", {}, {}, "1.0", "http://x/a");
    EXPECT_NE(unpinned, key("a.dll", {}, {}, "1.1", "http://x/a")) << "an unpinned file is its version and URL";
    EXPECT_NE(unpinned, key("a.dll", {}, {}, "1.0", "http://x/b"));
    EXPECT_NE(key("ab", {}, {}, "c", ""), key("a", {}, {}, "bc", "")) << "fields cannot run into each other";
    EXPECT_EQ(SignedReleaseKey("42"), "serial:42");
}

} // namespace
