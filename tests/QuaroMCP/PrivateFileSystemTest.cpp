/*
 * Checks file-system calls that must not follow links, must keep private modes and must report
 * failures precisely. Whole paths are opened through two implementations that share one table of
 * expected results, and then single names are used relative to an open folder descriptor. The
 * remaining tests cover exclusive locks, the preparation of a private parent folder, and the
 * helpers for UUIDs, paths and failure texts. Real files in a temporary folder are used throughout
 * the file-system cases, so the expected errors come from actual system calls.
 */
#include "QuaroMCP/PrivateFileSystem.h"

#include "QuaroMCPTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace quaro::PrivateFileSystem;
using quaro::test::modeOf;
using quaro::test::readText;
using quaro::test::TempFolder;
using quaro::test::writeText;

namespace {

using Opener = Result<UniqueFd> (*)(const std::string&, int, mode_t);

// Holds a regular file, a link to its folder and a link to the file itself, so a link can be met
// in the middle of a path as well as at its end.
struct Layout {
    TempFolder root;
    Layout()
    {
        ::mkdir((root / "real").c_str(), 0700);
        writeText(root / "real/file", "content");
        ::symlink((root / "real").c_str(), (root / "linked").c_str());
        ::symlink((root / "real/file").c_str(), (root / "real/file-link").c_str());
    }
};

} // namespace

TEST(PrivateFileSystem, OpensRefuseALinkInAnyComponent)
{
    // Both openers run through the same cases, so they must agree on the exact errno and not
    // merely on success or failure.
    const std::pair<const char*, Opener> openers[] = {{"openat2", &openNoFollowAnywhere},
                                                      {"walk", &openNoFollowAnywhereByWalk}};
    struct Case {
        const char* relative;
        // Empty when the path must open.
        std::optional<Errno> error;
    };
    // A "." component is accepted because it involves no link. The last case goes through a
    // regular file as if it were a folder, hence ENOTDIR and not ENOENT.
    const Case cases[] = {
        {"real/file", std::nullopt}, {"real/./file", std::nullopt}, {"linked/file", ELOOP},
        {"real/file-link", ELOOP},   {"real/missing", ENOENT},      {"real/file/below", ENOTDIR},
    };
    Layout layout;
    for (const auto& [name, open] : openers) {
        for (const Case& c : cases) {
            auto opened = open(layout.root / c.relative, O_RDONLY, 0);
            if (!c.error) {
                ASSERT_TRUE(opened) << name << " " << c.relative << ": " << errnoText(opened.error());
                EXPECT_EQ(*readUpTo(opened->get(), 100), "content");
                // The caller passed only O_RDONLY, so the opener itself has to add close-on-exec.
                EXPECT_TRUE(::fcntl(opened->get(), F_GETFD) & FD_CLOEXEC);
            } else {
                ASSERT_FALSE(opened) << name << " " << c.relative;
                EXPECT_EQ(opened.error(), *c.error) << name << " " << c.relative;
            }
        }
        // O_EXCL fails on an existing file, so the file is unlinked below before the second opener
        // repeats the step in the same layout.
        auto created = open(layout.root / "real/new", O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_TRUE(created) << name;
        EXPECT_EQ(modeOf(layout.root / "real/new"), 0600u);
        ::unlink((layout.root / "real/new").c_str());
        // Creating through a linked folder must fail as well, although the new name itself is not
        // a link.
        EXPECT_FALSE(open(layout.root / "linked/new", O_WRONLY | O_CREAT | O_EXCL, 0600)) << name;
    }
}

TEST(PrivateFileSystem, BeneathCallsTakeSingleNamesOnly)
{
    Layout layout;
    auto folder = openNoFollowAnywhere(layout.root / "real", O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(folder);
    // This path would lead to an existing file, so EINVAL shows that the form of the name is
    // refused before any lookup.
    EXPECT_EQ(openBeneath(folder->get(), "../real/file", O_RDONLY).error(), EINVAL);
    EXPECT_EQ(openBeneath(folder->get(), "file-link", O_RDONLY).error(), ELOOP);
    EXPECT_EQ(removeBeneath(folder->get(), "..").error(), EINVAL);

    writeText(layout.root / "real/other", "other");
    // The exclusive rename reports EEXIST and leaves the target's content alone, while the plain
    // rename further down replaces it.
    auto exclusive = renameExclusiveBeneath(folder->get(), "other", folder->get(), "file");
    ASSERT_FALSE(exclusive);
    EXPECT_EQ(exclusive.error(), EEXIST);
    EXPECT_EQ(readText(layout.root / "real/file"), "content");
    ASSERT_TRUE(renameBeneath(folder->get(), "other", folder->get(), "file"));
    EXPECT_EQ(readText(layout.root / "real/file"), "other");

    auto names = listNames(folder->get());
    ASSERT_TRUE(names);
    // The names are sorted because the test does not rely on the order in which the folder lists
    // them.
    std::sort(names->begin(), names->end());
    // "other" has become "file" through the rename, and the "." and ".." entries must not be
    // listed.
    EXPECT_EQ(*names, (std::vector<std::string>{"file", "file-link"}));
    auto again = listNames(folder->get()); // the listing reads a duplicate; the folder stays usable
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 2u);
}

TEST(PrivateFileSystem, APrivateLockKeepsOutEveryOtherOpen)
{
    TempFolder root;
    writeText(root / "lock", "");
    // Two separate opens of one file are needed, because the lock must exclude another open even
    // within the same process.
    auto first = openNoFollowAnywhere(root / "lock", O_RDWR);
    auto second = openNoFollowAnywhere(root / "lock", O_RDWR);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(lockExclusiveNoWait(first->get()));
    auto refused = lockExclusiveNoWait(second->get());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), EWOULDBLOCK);
    // Closing the descriptor is enough to release the lock; there is no separate unlock step.
    first->close();
    EXPECT_TRUE(lockExclusiveNoWait(second->get()));
}

TEST(PrivateFileSystem, PreparesAPrivateParentFolder)
{
    TempFolder root;
    // Both missing levels are created, and each of them must be private, not just the innermost.
    ASSERT_TRUE(preparePrivateParentDirectory(root / "a/b/file"));
    EXPECT_EQ(modeOf(root / "a"), 0700u);
    EXPECT_EQ(modeOf(root / "a/b"), 0700u);

    ::mkdir((root / "wide").c_str(), 0755);
    ::chmod((root / "wide").c_str(), 0755);
    // An existing folder that is too open is tightened from 0755 to 0700 instead of being refused.
    ASSERT_TRUE(preparePrivateParentDirectory(root / "wide/file"));
    EXPECT_EQ(modeOf(root / "wide"), 0700u);

    using Kind = PrivateDirectoryFailure::Kind;
    ::symlink((root / "wide").c_str(), (root / "link").c_str());
    writeText(root / "plain", "");
    struct Case {
        std::string path;
        Kind kind;
        const char* step;
    };
    // Malformed paths are refused with an empty step, since no system call is to blame. Here "."
    // is not accepted, unlike in the openers above. With "plain" being a file, "plain/file" fails
    // on opening the parent, but "plain/below/file" fails earlier, while creating "below" inside
    // it.
    const Case cases[] = {
        {"relative/file", Kind::invalidPath, ""},
        {root / "a/../file", Kind::invalidPath, ""},
        {root / "a/./file", Kind::invalidPath, ""},
        {root / "a//file", Kind::invalidPath, ""},
        {root / "a/", Kind::invalidPath, ""},
        {"/file", Kind::invalidPath, ""},
        {root / "link/file", Kind::systemCall, "open parent"},
        {root / "plain/file", Kind::systemCall, "open parent"},
        {root / "plain/below/file", Kind::systemCall, "create parent"},
    };
    for (const Case& c : cases) {
        auto prepared = preparePrivateParentDirectory(c.path);
        ASSERT_FALSE(prepared) << c.path;
        EXPECT_EQ(prepared.error().kind, c.kind) << c.path;
        EXPECT_EQ(prepared.error().step, c.step) << c.path;
    }
    auto refused = preparePrivateParentDirectory(root / "link/file");
    // The description must be the same text that describeFailure builds from the step and the
    // errno.
    EXPECT_EQ(refused.error().description(), describeFailure("open parent", ELOOP));
}

TEST(PrivateFileSystem, NamesAndTexts)
{
    std::string uuid = newUUIDText();
    EXPECT_TRUE(isCanonicalUUIDText(uuid)) << uuid;
    EXPECT_NE(uuid, newUUIDText());
    // Lower-case digits make a valid UUID text but not a canonical one; newly made texts must be
    // canonical.
    EXPECT_TRUE(isUUIDText("0f8e2a4c-1b3d-4e5f-8a9b-c0d1e2f3a4b5"));
    EXPECT_FALSE(isCanonicalUUIDText("0f8e2a4c-1b3d-4e5f-8a9b-c0d1e2f3a4b5"));
    // One digit short, 35 characters instead of 36; the next text has the right length but an
    // underscore in place of its first hyphen.
    EXPECT_FALSE(isUUIDText("0F8E2A4C-1B3D-4E5F-8A9B-C0D1E2F3A4B"));
    EXPECT_FALSE(isUUIDText("0F8E2A4C_1B3D-4E5F-8A9B-C0D1E2F3A4B5"));
    EXPECT_EQ(describeFailure("publish handshake", EEXIST),
              "publish handshake failed: errno 17 (File exists)");
    EXPECT_EQ(parentPath("/a/b/c"), "/a/b");
    EXPECT_EQ(lastComponent("/a/b/c"), "c");
}
