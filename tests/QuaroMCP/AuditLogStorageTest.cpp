/*
 * Runs the on-disk audit store against real files in temporary folders, checking both what its
 * calls return and what the folder holds afterwards. The usual path is open, which yields the
 * storage and the entries it loaded, then append, then a direct look at the files. An append
 * fails, succeeds with an empty optional when the line was simply added, or succeeds with the
 * whole retained history when it had to rotate. Leftovers must be planted before open, because
 * that is where repair, renumbering and cleanup happen.
 */
#include "QuaroMCP/AuditLogStorage.h"

#include "QuaroMCP/JSONWriter.h"
#include "QuaroMCPTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

using namespace quaro;
using quaro::test::exists;
using quaro::test::modeOf;
using quaro::test::readText;
using quaro::test::TempFolder;
using quaro::test::writeText;
using Error = AuditLogPersistenceError;
using Phase = AuditLogEntry::Phase;

namespace {

// The arguments are the record limit, the byte limit and the number of archives. With the short
// entries used here the record limit is met first, as 500 lines of roughly 100 bytes stay far
// below 1,048,576.
const AuditLogRetentionPolicy application(500, 1'048'576, 1);

// The number becomes both the time and the end of the detail text, so equal numbers give equal
// entries and numbers() can recover n from at().
AuditLogEntry entry(int n)
{
    return AuditLogEntry(n, "rate", ToolTier::write, Phase::requested, "call " + std::to_string(n));
}

// Gives the exact bytes expected on disk for entry(n). The newline belongs to the record, so
// joining several results gives a whole file.
std::string line(int n)
{
    return *JSONWriter::write(entry(n).toJSON()) + "\n";
}

std::vector<std::string> linesOf(const std::string& path)
{
    std::vector<std::string> lines;
    std::string text = readText(path);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // On a last line without a newline, end is npos and the length is far too large, but
        // substr cuts it to what remains. So "a\nb" gives "a" and "b", and "a\n" gives only "a".
        lines.push_back(text.substr(start, end - start));
        // Without this stop, npos + 1 would wrap to 0 and the loop would start again from the
        // beginning of the text.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

std::vector<int> numbers(const std::vector<AuditLogEntry>& entries)
{
    std::vector<int> result;
    for (const auto& e : entries)
        result.push_back(static_cast<int>(e.at()));
    return result;
}

// Both ends are included, so range(1, 501) has 501 numbers.
std::vector<int> range(int first, int last)
{
    std::vector<int> result;
    for (int n = first; n <= last; ++n)
        result.push_back(n);
    return result;
}

// The audit folder inside a fresh temporary folder; it does not exist yet.
struct AuditFolder {
    // Must stay the first member: the paths below are built from it, and members are initialized
    // in the order of their declaration.
    TempFolder root;
    std::string folder = root / "state";
    std::string live = folder + "/mcp-audit.jsonl";
    std::string lock = folder + "/.mcp-audit.jsonl.lock";

    std::string archive(int n) const { return live + "." + std::to_string(n); }
    // For tests that plant files before open. Where it isn't called, open has to create the folder
    // itself.
    void make() const { ::mkdir(folder.c_str(), 0700); }
};

} // namespace

TEST(AuditLogStorage, OpensAFreshFolderPrivately)
{
    // The folder is left missing on purpose, so the modes checked below are the ones open chose.
    AuditFolder audit;
    auto opened = AuditLogStorage::open(audit.live, application);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->entries.empty());
    EXPECT_EQ(modeOf(audit.folder), 0700u);
    EXPECT_EQ(modeOf(audit.lock), 0600u);
    EXPECT_EQ(readText(audit.lock), "");
    EXPECT_EQ(modeOf(audit.live), 0600u);
    EXPECT_EQ(opened->storage.currentEntryCount(), 0);
}

TEST(AuditLogStorage, RotatesByRecordCountIntoOneArchive)
{
    AuditFolder audit;
    auto opened = AuditLogStorage::open(audit.live, application);
    ASSERT_TRUE(opened);
    AuditLogStorage& storage = opened->storage;
    for (int n = 1; n <= 500; ++n)
        ASSERT_EQ(storage.append(entry(n)), std::nullopt) << n;
    auto rotated = storage.append(entry(501));
    // The outer test is for success, the inner one for a rotation; both must hold before the
    // history can be read with two dereferences.
    ASSERT_TRUE(rotated && *rotated);
    // Record 501 doesn't fit beside the 500 already there, so those move to the archive and the
    // new one starts the live file. The returned history spans both files, oldest first.
    EXPECT_EQ(numbers(**rotated), range(1, 501));
    EXPECT_EQ(linesOf(audit.archive(1)).size(), 500u);
    // linesOf() strips the newline, so the expected line has to lose its last character too.
    EXPECT_EQ(linesOf(audit.live), std::vector<std::string>{line(501).substr(0, line(501).size() - 1)});
    EXPECT_EQ(modeOf(audit.archive(1)), 0600u);

    // The live file already holds record 501, so 499 more fill it to exactly 500 without a
    // rotation.
    for (int n = 502; n <= 1000; ++n)
        ASSERT_EQ(storage.append(entry(n)), std::nullopt) << n;
    auto again = storage.append(entry(1001));
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(numbers(**again), range(501, 1001)); // records 1 to 500 are gone
    // The count covers the live file alone: the history just returned has 501 entries, yet this is
    // 1.
    EXPECT_EQ(storage.currentEntryCount(), 1);
}

TEST(AuditLogStorage, WithoutArchivesTheLiveFileRestartsWithTheNewRecord)
{
    AuditFolder audit;
    auto opened = AuditLogStorage::open(audit.live, AuditLogRetentionPolicy(500, 1'048'576, 0));
    ASSERT_TRUE(opened);
    for (int n = 1; n <= 500; ++n)
        ASSERT_TRUE(opened->storage.append(entry(n)));
    auto restarted = opened->storage.append(entry(501));
    ASSERT_TRUE(restarted && *restarted);
    // With zero archives the first 500 records have nowhere to move, so the history handed back is
    // the new record by itself.
    EXPECT_EQ(numbers(**restarted), std::vector<int>{501});
    EXPECT_EQ(linesOf(audit.live).size(), 1u);
    EXPECT_FALSE(exists(audit.archive(1)));
}

TEST(AuditLogStorage, RotatesBeforeTheLiveFileWouldPassItsByteLimit)
{
    AuditFolder audit;
    // The record limit of 1000 can't interfere: each line is longer than 500 bytes, so at most 32
    // of them fit into 16,384.
    auto opened = AuditLogStorage::open(audit.live, AuditLogRetentionPolicy(1000, 16'384, 2));
    ASSERT_TRUE(opened);
    AuditLogEntry big(1, "rate", ToolTier::write, Phase::requested, std::string(500, 'x'));
    int appended = 0;
    // The archive's appearance marks the first rotation, so the loop ends right after the append
    // that caused it.
    while (!exists(audit.archive(1))) {
        ASSERT_TRUE(opened->storage.append(big));
        ++appended;
    }
    EXPECT_LE(readText(audit.archive(1)).size(), 16'384u);
    // Shows that the rotation didn't come too early. The live file holds just the line that forced
    // it, and with that line added the archive would have passed the limit.
    EXPECT_GT(readText(audit.archive(1)).size() + readText(audit.live).size(), 16'384u);
    // The one added is the line that now sits alone in the live file.
    EXPECT_EQ(linesOf(audit.archive(1)).size() + 1, static_cast<std::size_t>(appended));
}

TEST(AuditLogStorage, SecondOwnerIsRefusedUntilTheFirstIsReleased)
{
    AuditFolder audit;
    // The optional lets the test destroy the first storage in mid-test with reset(), which is what
    // gives up ownership.
    auto first = std::make_optional(AuditLogStorage::open(audit.live, application));
    // Tests the result of open inside the optional, not whether the optional is filled.
    ASSERT_TRUE(*first);
    auto second = AuditLogStorage::open(audit.live, application);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), Error::storageInUse);
    EXPECT_EQ(describe(second.error()), "The audit storage location already has an active owner.");
    first.reset();
    EXPECT_TRUE(AuditLogStorage::open(audit.live, application));
}

TEST(AuditLogStorage, RepairsWhatItFindsAtOpen)
{
    struct Case {
        const char* name;
        std::string contents;
        std::vector<int> expected;
    };
    std::string six;
    for (int n = 1; n <= 6; ++n)
        six += line(n);
    // Each case pairs the bytes found on disk with the record numbers that should survive. A bad
    // line costs only itself, and good records after it are kept. The complete but invalid records
    // carry the time 9, so one kept by mistake would show up as a 9.
    const Case cases[] = {
        {"a torn last line is cut", line(1) + line(2) + R"({"at":3,"tool":"ra)", {1, 2}},
        {"a blank line is dropped", line(1) + "\n" + line(2), {1, 2}},
        {"an unknown phase is dropped",
         line(1) +
             R"({"at":9,"tool":"t","tier":"read","phase":"x","detail":""})"
             "\n" +
             line(2),
         {1, 2}},
        {"a record without detail is dropped",
         line(1) +
             R"({"at":9,"tool":"t","tier":"read","phase":"allowed"})"
             "\n" +
             line(3),
         {1, 3}},
        {"a record nested deeper than the limit is dropped",
         line(1) + R"({"at":9,"tool":"t","tier":"read","phase":"allowed","detail":"","x":)" +
             std::string(1000, '[') + std::string(1000, ']') + "}\n" + line(2),
         {1, 2}},
        {"the oldest surplus is dropped", six, {3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        AuditFolder audit;
        audit.make();
        writeText(audit.live, c.contents);
        // Four records are allowed, so of the six in the last case the oldest two go. The byte
        // limit is above every case's contents and plays no part.
        auto opened = AuditLogStorage::open(audit.live, AuditLogRetentionPolicy(4, 16'384, 1));
        ASSERT_TRUE(opened) << c.name;
        EXPECT_EQ(numbers(opened->entries), c.expected) << c.name;
        // The repaired history must also be written back. If a torn tail stayed in the file, the
        // next appended record would be joined to the fragment and be unreadable as well.
        std::string rewritten;
        for (int n : c.expected)
            rewritten += line(n);
        EXPECT_EQ(readText(audit.live), rewritten) << c.name;
        // The counters describe the rewritten file, not the one that was found: six records on
        // disk with four kept give 4.
        EXPECT_EQ(opened->storage.currentEntryCount(), static_cast<std::int64_t>(c.expected.size()));
        EXPECT_EQ(opened->storage.currentByteCount(), static_cast<std::int64_t>(rewritten.size()));
    }
}

TEST(AuditLogStorage, EmptiesAnOversizedFileAndTightensPermissions)
{
    AuditFolder audit;
    audit.make();
    // One byte over the limit of 16,384 passed to open below.
    writeText(audit.archive(1), std::string(16'385, 'x'));
    // Starts out readable by everyone, so the 0600 checked at the end must come from open.
    writeText(audit.live, line(1), 0644);
    auto opened = AuditLogStorage::open(audit.live, AuditLogRetentionPolicy(10, 16'384, 1));
    ASSERT_TRUE(opened);
    // The oversized archive adds no entries, and it doesn't make open fail or cost the live file
    // its record.
    EXPECT_EQ(numbers(opened->entries), std::vector<int>{1});
    EXPECT_EQ(readText(audit.archive(1)), "");
    EXPECT_EQ(modeOf(audit.live), 0600u);
}

TEST(AuditLogStorage, RenumbersArchivesAndRemovesThoseBeyondRetention)
{
    {
        AuditFolder audit;
        audit.make();
        writeText(audit.archive(2), line(1));
        writeText(audit.archive(5), line(2)); // 5 is older than 2
        writeText(audit.live, line(3));
        auto opened = AuditLogStorage::open(audit.live, AuditLogRetentionPolicy(10, 16'384, 16));
        ASSERT_TRUE(opened);
        // History runs from the highest archive number down to the live file: archive 5, then
        // archive 2, then live, which gives 2, 1, 3.
        EXPECT_EQ(numbers(opened->entries), (std::vector<int>{2, 1, 3}));
        // Gaps are closed while the order by age is kept, so archive 2 becomes 1 and archive 5
        // becomes 2.
        EXPECT_EQ(readText(audit.archive(1)), line(1));
        EXPECT_EQ(readText(audit.archive(2)), line(2));
        EXPECT_FALSE(exists(audit.archive(5)));
    }
    {
        AuditFolder audit;
        audit.make();
        writeText(audit.archive(3), line(1));
        writeText(audit.archive(17), line(2));
        ASSERT_TRUE(AuditLogStorage::open(audit.live, application));
        EXPECT_FALSE(exists(audit.archive(3)));
        // Number 17 is outside the range the store treats as its own, so that file stays although
        // it is far beyond the one archive retained. Temporaries below have the same bound: 16
        // goes and 17 stays.
        EXPECT_TRUE(exists(audit.archive(17)));
    }
    {
        AuditFolder audit;
        audit.make();
        writeText(audit.root / "elsewhere", line(1));
        ::symlink((audit.root / "elsewhere").c_str(), audit.archive(3).c_str());
        // A symbolic link in an archive's place fails the whole open. It is neither skipped nor
        // cleaned up, although number 3 is beyond retention here.
        auto opened = AuditLogStorage::open(audit.live, application);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), Error::unsafeStorage);
        EXPECT_TRUE(exists(audit.archive(3)));
    }
}

TEST(AuditLogStorage, RemovesOnlyItsOwnOrphanedTemporaries)
{
    AuditFolder audit;
    audit.make();
    const std::string uuid = "0F8E2A4C-1B3D-4E5F-8A9B-C0D1E2F3A4B5";
    // A temporary is named after the live file or an archive from 1 to 16, followed by a UUID in
    // either letter case.
    const std::vector<std::string> removed{
        ".mcp-audit.jsonl." + uuid + ".tmp",
        ".mcp-audit.jsonl.1." + uuid + ".tmp",
        ".mcp-audit.jsonl.16." + uuid + ".tmp",
        ".mcp-audit.jsonl." + std::string("0f8e2a4c-1b3d-4e5f-8a9b-c0d1e2f3a4b5") + ".tmp",
    };
    // Near misses that must survive: an archive number too high or with a leading zero, a prefix
    // in the wrong case, a UUID one digit short, no UUID, and another file's name. The upper-case
    // one relies on a volume that tells names apart by case.
    const std::vector<std::string> kept{
        ".mcp-audit.jsonl.17." + uuid + ".tmp",
        ".mcp-audit.jsonl.01." + uuid + ".tmp",
        ".MCP-AUDIT.JSONL." + uuid + ".tmp",
        ".mcp-audit.jsonl.0F8E2A4C-1B3D-4E5F-8A9B-C0D1E2F3A4B.tmp",
        ".mcp-audit.jsonl..tmp",
        ".other.jsonl." + uuid + ".tmp",
    };
    for (const auto& name : removed)
        writeText(audit.folder + "/" + name, "");
    for (const auto& name : kept)
        writeText(audit.folder + "/" + name, "");
    ASSERT_TRUE(AuditLogStorage::open(audit.live, application));
    for (const auto& name : removed)
        EXPECT_FALSE(exists(audit.folder + "/" + name)) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(exists(audit.folder + "/" + name)) << name;
}

TEST(AuditLogStorage, RecognisesRewriteTemporariesWithAndWithoutCase)
{
    const std::string uuid = "0F8E2A4C-1B3D-4E5F-8A9B-C0D1E2F3A4B5";
    // The last argument says whether case matters. When it is false, the prefix and the suffix
    // match in any case; when it is true, the same prefix is refused.
    EXPECT_TRUE(AuditLogStorage::isRewriteTemporaryLeaf(".MCP-AUDIT.JSONL." + uuid + ".TMP",
                                                        "mcp-audit.jsonl", false));
    EXPECT_FALSE(AuditLogStorage::isRewriteTemporaryLeaf(".MCP-AUDIT.JSONL." + uuid + ".tmp",
                                                         "mcp-audit.jsonl", true));
    // At most one archive number may stand before the UUID.
    EXPECT_FALSE(AuditLogStorage::isRewriteTemporaryLeaf(".mcp-audit.jsonl.1.2." + uuid + ".tmp",
                                                         "mcp-audit.jsonl", true));
    // An empty number between two dots isn't the same as leaving the number out.
    EXPECT_FALSE(AuditLogStorage::isRewriteTemporaryLeaf(".mcp-audit.jsonl.." + uuid + ".tmp",
                                                         "mcp-audit.jsonl", true));
}

TEST(AuditLogStorage, RefusesAnUnsafeLockFile)
{
    {
        AuditFolder audit;
        audit.make();
        // A lock file has to be empty, so a single byte is enough for a refusal.
        writeText(audit.lock, "x");
        auto opened = AuditLogStorage::open(audit.live, application);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), Error::unsafeStorage);
    }
    {
        AuditFolder audit;
        audit.make();
        // The target is empty, so contents can't be the reason for this refusal as they were
        // above.
        writeText(audit.root / "target", "");
        ::symlink((audit.root / "target").c_str(), audit.lock.c_str());
        auto opened = AuditLogStorage::open(audit.live, application);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), Error::unsafeStorage);
    }
    {
        // make() must not be called here, because the link itself takes the folder's name.
        AuditFolder audit;
        ::symlink(audit.root.path().c_str(), audit.folder.c_str()); // the folder itself is a link
        auto opened = AuditLogStorage::open(audit.live, application);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), Error::unsafeStorage);
    }
}

TEST(AuditLogStorage, AFailedWriteLeavesTheFileAsItWas)
{
    AuditFolder audit;
    auto opened = AuditLogStorage::open(audit.live, application);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->storage.append(entry(1)));
    const std::string before = readText(audit.live);
    int calls = 0;
    // The first call really writes half the line and reports the short count. Going on with the
    // rest then meets a full disk, so the append fails with a fragment already in the file.
    opened->storage.setWriteCallForTesting([&](int fd, const void* bytes, std::size_t count) -> ssize_t {
        if (calls++ == 0)
            return ::write(fd, bytes, count / 2); // half the line reaches the file
        errno = ENOSPC;
        return -1;
    });
    auto failed = opened->storage.append(entry(2));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), Error::ioFailure);
    // The fragment has to be taken back, or the next record would continue on the same line and be
    // lost with it.
    EXPECT_EQ(readText(audit.live), before);
}

TEST(AuditLogStorage, ALiveFileRemovedBehindItsBackIsNotRecreated)
{
    AuditFolder audit;
    auto opened = AuditLogStorage::open(audit.live, application);
    ASSERT_TRUE(opened);
    ::unlink(audit.live.c_str());
    // On POSIX an unlinked file can still be written through an open descriptor. The append must
    // notice this and fail, or the record would vanish while seeming to be stored.
    auto failed = opened->storage.append(entry(1));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), Error::ioFailure);
    EXPECT_FALSE(exists(audit.live));
}

TEST(AuditLogStorage, WritesTheSolidusEscapedAndReadsItBack)
{
    AuditFolder audit;
    {
        // The inner scope ends the first storage's life, so the second open isn't refused as
        // already in use.
        auto opened = AuditLogStorage::open(audit.live, application);
        ASSERT_TRUE(opened);
        ASSERT_TRUE(opened->storage.append(AuditLogEntry(0.5, "open_folder", ToolTier::write, Phase::allowed,
                                                         "/photos/2024 \"shoot\"", "consent:enabled")));
    }
    std::string text = readText(audit.live);
    // On disk each slash is preceded by a backslash. JSON allows this but doesn't require it, and
    // a parser gives back the plain slash, so only the raw text can show it.
    EXPECT_NE(text.find(R"("detail":"\/photos\/2024 \"shoot\"")"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    auto reopened = AuditLogStorage::open(audit.live, application);
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->entries.size(), 1u);
    EXPECT_EQ(reopened->entries[0].detail(), "/photos/2024 \"shoot\"");
    // 0.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(reopened->entries[0].at(), 0.5);
}

TEST(AuditLogStorage, ReservesItsOwnFilesAsExportDestinations)
{
    AuditFolder audit;
    auto opened = AuditLogStorage::open(audit.live, application);
    ASSERT_TRUE(opened);
    const AuditLogStorage& storage = opened->storage;
    // No such file exists; the name alone makes it reserved. The same goes for archive 9 below,
    // although the policy keeps just one archive.
    const std::string temporary = audit.folder + "/.mcp-audit.jsonl.0F8E2A4C-1B3D-4E5F-8A9B-C0D1E2F3A4B5.tmp";
    // The hard link made here gives the live file a second name in another folder. Comparing paths
    // would miss it, so it has to be recognised as the same file.
    const std::string elsewhere = audit.root / "exports";
    ::mkdir(elsewhere.c_str(), 0700);
    ::link(audit.live.c_str(), (elsewhere + "/hard-link.jsonl").c_str());
    struct Case {
        std::string path;
        bool reserved;
    };
    const Case cases[] = {
        {audit.live, true},
        {audit.lock, true},
        {audit.archive(9), true},
        {temporary, true},
        {elsewhere + "/hard-link.jsonl", true},
        {elsewhere + "/audit.json", false},
        {audit.folder + "/audit-export.json", false},
        // ext4 and tmpfs tell names apart by case, so the upper-case name is another file.
        {audit.folder + "/MCP-AUDIT.JSONL", !AuditLogStorage::volumeSupportsCaseSensitiveNames(audit.folder)},
    };
    for (const Case& c : cases) {
        auto reserved = storage.isReservedExportDestination(c.path);
        // The check can itself fail, so success is tested before the answer is read.
        ASSERT_TRUE(reserved) << c.path;
        EXPECT_EQ(*reserved, c.reserved) << c.path;
    }
}

TEST(AuditLogStorage, WritesExportsPrivatelyAndNotThroughALinkedFolder)
{
    TempFolder root;
    const std::string target = root / "export.json";
    // The old file is readable by everyone, so the 0600 below shows that an export doesn't inherit
    // the mode of what it replaces.
    writeText(target, "old", 0644);
    ASSERT_TRUE(AuditLogStorage::writePrivateExport("[]", target));
    EXPECT_EQ(readText(target), "[]");
    EXPECT_EQ(modeOf(target), 0600u);

    ::symlink(root.path().c_str(), (root / "linked").c_str());
    // The link leads back to the root, so an export that followed it would appear there as
    // other.json, which is checked last.
    auto failed = AuditLogStorage::writePrivateExport("[]", root / "linked/other.json");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), Error::exportFailed);
    EXPECT_FALSE(exists(root / "other.json"));
}
