// The hand-off files: which protocol a studio speaks, what a request holds and where it goes, and
// that a write never passes a symbolic link, never leaves a temporary file and never shows a
// partial request.

#include "Store/StudioLink.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {
namespace {

using Protocol = StudioHandoffProtocol;

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the permission
// and special bits and drops the file type; a missing path gives -1, which no real mode equals.
int modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Hidden entries are included because temporary hand-off files start with a dot. A folder that
// does not exist gives an empty list, just like an empty one.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failure the caller gets an empty object.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// A hand-off location of its own inside the test's home: <home>/<case>/.local/share/Vesk.
class StudioLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = QDir::homePath() + QStringLiteral("/case-") + QString::number(++counter);
        // Just the case's root is created. The folders below it are left to the code under test,
        // which some tests check.
        ASSERT_TRUE(QDir().mkpath(root));
        dataFolder = root + QStringLiteral("/.local/share");
        studio = dataFolder + QStringLiteral("/Vesk");
        handoff = studio + QStringLiteral("/handoff.json");
        inbox = studio + QStringLiteral("/handoff-inbox");
    }

    // Writes one fixed photo with nothing selected. Tests pass their own sequence to tell two
    // hand-offs apart, or their own operations to make a single step fail.
    StudioHandoffResult<StudioHandoffReceipt>
    write(Protocol protocol, std::uint64_t sequence = 1,
          const StudioHandoffFileOperations& operations = StudioHandoffFileOperations::live())
    {
        return StudioLink::writeHandoff({QStringLiteral("/shoot/a.raf")}, std::nullopt, sequence, protocol,
                                        handoff, operations);
    }

    // Static, because each test gets a new fixture object. A plain member would start at 0 again
    // and every test would share the folder case-1.
    static inline int counter = 0;
    QString root, dataFolder, studio, handoff, inbox;
};

TEST(StudioHandoffProtocol, OnlyAVersionAboveOneReadsTheInbox)
{
    struct Case {
        const char* name;
        // nullopt stands for a key that is not there, which is different from a key with an empty
        // value.
        std::optional<QVariant> value;
        Protocol expected;
    };
    // Text must be a whole integer with at most a sign before it, so "2.5" is refused outright.
    // Real numbers are cut down to an integer first: 2.5 becomes 2 and passes, 1.9 becomes 1 and
    // does not. Whatever cannot be read as an integer falls back to legacy.
    const Case cases[] = {
        {"absent", std::nullopt, Protocol::legacy},
        {"number 2", QVariant(2), Protocol::inboxV2},
        {"text 2", QVariant(QStringLiteral("2")), Protocol::inboxV2},
        {"text +2", QVariant(QStringLiteral("+2")), Protocol::inboxV2},
        {"text 10", QVariant(QStringLiteral("10")), Protocol::inboxV2},
        {"number 1", QVariant(1), Protocol::legacy},
        {"true", QVariant(true), Protocol::legacy},
        {"text 1", QVariant(QStringLiteral("1")), Protocol::legacy},
        {"text 2.0", QVariant(QStringLiteral("2.0")), Protocol::legacy},
        {"text 2.5", QVariant(QStringLiteral("2.5")), Protocol::legacy},
        {"text with a space", QVariant(QStringLiteral(" 2")), Protocol::legacy},
        {"empty text", QVariant(QString()), Protocol::legacy},
        {"a sign alone", QVariant(QStringLiteral("+")), Protocol::legacy},
        {"beyond 64 bits", QVariant(QStringLiteral("99999999999999999999")), Protocol::legacy},
        {"negative", QVariant(-3), Protocol::legacy},
        {"a date", QVariant(QDateTime::currentDateTime()), Protocol::legacy},
        {"real 2.5", QVariant(2.5), Protocol::inboxV2},
        {"real 1.9", QVariant(1.9), Protocol::legacy},
        {"unsigned 7", QVariant(7u), Protocol::inboxV2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StudioLink::handoffProtocolForBundleValue(c.value), c.expected);
    }
}

TEST(StudioHandoffProtocol, IsReadFromTheStudiosDesktopEntry)
{
    QTemporaryDir dir;
    const QString inboxEntry = dir.filePath("inbox.desktop");
    const QString plainEntry = dir.filePath("plain.desktop");
    const QString decimalEntry = dir.filePath("decimal.desktop");
    ASSERT_TRUE(test::writeFile(inboxEntry, "[Desktop Entry]\nX-Quaro-Studio-Handoff-Version=2\n"));
    ASSERT_TRUE(test::writeFile(plainEntry, "[Desktop Entry]\nExec=studio\n"));
    ASSERT_TRUE(test::writeFile(decimalEntry, "[Desktop Entry]\nX-Quaro-Studio-Handoff-Version=2.5\n"));
    EXPECT_EQ(StudioLink::handoffProtocolForApplicationAt(inboxEntry), Protocol::inboxV2);
    EXPECT_EQ(StudioLink::handoffProtocolForApplicationAt(plainEntry), Protocol::legacy);
    EXPECT_EQ(StudioLink::handoffProtocolForApplicationAt(decimalEntry), Protocol::legacy)
        << "a desktop value is text, and \"2.5\" is no integer";
    // A file that cannot be read counts like one without the key. The caller gets a usable
    // protocol and no error to handle.
    EXPECT_EQ(StudioLink::handoffProtocolForApplicationAt(dir.filePath("missing.desktop")), Protocol::legacy);
}

TEST(StudioLinkPaths, NamesAndFolders)
{
    const QUuid id = QUuid::createUuid();
    // QUuid writes lower-case digits, while the file names and the request's own identifier use
    // upper case.
    const QString upper = id.toString(QUuid::WithoutBraces).toUpper();
    // The sequence is padded to 20 digits, the length of the largest 64-bit value in the next
    // line, so names have the same length for any sequence.
    EXPECT_EQ(StudioLink::requestFileName(1, id), "request-00000000000000000001-" + upper + ".json");
    EXPECT_EQ(StudioLink::requestFileName(UINT64_MAX, id), "request-18446744073709551615-" + upper + ".json");
    // 8 characters for "request-", 20 digits, a hyphen, 36 for the identifier and 5 for ".json"
    // make 70.
    EXPECT_EQ(StudioLink::requestFileName(1, id).size(), 70);
    // Without the padding "10" would sort before "9". The second name has another identifier, so
    // the order must be settled by the sequence before the identifier is reached.
    EXPECT_LT(StudioLink::requestFileName(9, id), StudioLink::requestFileName(10, QUuid::createUuid()))
        << "names sort in sequence order";
    EXPECT_EQ(StudioLink::temporaryFileName(id), ".handoff." + upper + ".tmp");
    // 9 characters for ".handoff.", 36 for the identifier and 4 for ".tmp" make 49.
    EXPECT_EQ(StudioLink::temporaryFileName(id).size(), 49);

    EXPECT_EQ(StudioLink::handoffURL(),
              qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Vesk/handoff.json"));
    // The inbox lies beside the legacy file, so the one path passed around determines both
    // destinations.
    EXPECT_EQ(StudioLink::inboxURL(QStringLiteral("/d/Vesk/handoff.json")), "/d/Vesk/handoff-inbox");
    // A folder that does not exist cannot be resolved and comes back as it was given.
    EXPECT_EQ(StudioLink::canonicalExistingDirectory(QStringLiteral("/no/such/folder")), "/no/such/folder");
}

TEST_F(StudioLinkTest, AnInboxRequestHoldsThePhotosUnderItsSequenceAndIdentifier)
{
    // Taken before the write, as the lower bound for the request's creation time.
    const auto before = std::chrono::system_clock::now();
    // The names hold a space, accented letters and quotation marks, so both the escaping and the
    // encoding have to survive the round trip through JSON.
    const QStringList files{QStringLiteral("/Volumes/Card/DCIM/a b.raf"),
                            QStringLiteral("/shoot/\u00e9t\u00e9 \"quoted\".dng")};
    const auto receipt = StudioLink::writeHandoff(files, files[1], 7, Protocol::inboxV2, handoff);
    ASSERT_TRUE(receipt) << receipt.error().what().toStdString();
    const QString upper = receipt->requestID.toString(QUuid::WithoutBraces).toUpper();
    const QString name = "request-00000000000000000007-" + upper + ".json";
    EXPECT_EQ(receipt->destination, inbox + u'/' + name);
    EXPECT_EQ(entries(inbox), QStringList{name}) << "nothing else, no temporary file";
    EXPECT_EQ(modeOf(receipt->destination), 0600);
    EXPECT_EQ(modeOf(inbox), 0700);
    EXPECT_EQ(modeOf(studio), 0700);
    // An inbox request does not also write the legacy file, so a studio cannot receive the same
    // hand-off by two ways.
    EXPECT_FALSE(QFile::exists(handoff));

    QFile file(receipt->destination);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Checked in the raw bytes, because a JSON parser turns an escaped slash back into a plain one
    // and would hide the difference.
    EXPECT_TRUE(bytes.contains("\"\\/Volumes\\/Card\\/DCIM\\/a b.raf\"")) << "every slash escaped";
    EXPECT_FALSE(bytes.contains("\n")) << "compact, no line break at the end";
    EXPECT_TRUE(bytes.contains("\"sequence\":7"));
    const QJsonObject request = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(request.value("files").toArray(), QJsonArray::fromStringList(files));
    EXPECT_EQ(request.value("select").toString(), files[1]);
    EXPECT_EQ(request.value("requestID").toString(), upper);
    const double createdAt = request.value("createdAt").toDouble();
    // createdAt counts seconds from a reference point 978,307,200 seconds after the Unix epoch, so
    // the clock's value is shifted by that amount before comparing.
    const double sinceReference =
        std::chrono::duration<double>(before.time_since_epoch()).count() - 978'307'200.0;
    // A millisecond of slack allows for precision lost on the way through JSON, and a minute above
    // allows for a slow machine.
    EXPECT_GE(createdAt, sinceReference - 0.001);
    EXPECT_LT(createdAt, sinceReference + 60);
    EXPECT_NE(createdAt, std::floor(createdAt)) << "with its fraction";

    // Without a photo to select the member is left out; the largest sequence keeps every digit.
    const auto second = StudioLink::writeHandoff(files, std::nullopt, UINT64_MAX, Protocol::inboxV2, handoff);
    ASSERT_TRUE(second);
    QFile secondFile(second->destination);
    ASSERT_TRUE(secondFile.open(QIODevice::ReadOnly));
    const QByteArray secondBytes = secondFile.readAll();
    EXPECT_FALSE(secondBytes.contains("select"));
    // Looked up as text, because JSON numbers read as doubles cannot hold this value: the nearest
    // double is 18446744073709551616, one more.
    EXPECT_TRUE(secondBytes.contains("\"sequence\":18446744073709551615"));
    // The second request stands beside the first. Inbox requests do not replace one another as
    // legacy ones do.
    EXPECT_EQ(entries(inbox).size(), 2);
}

TEST_F(StudioLinkTest, TheLegacyFileIsReplacedWholeByTheNextHandOff)
{
    const auto first = write(Protocol::legacy);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->destination, handoff);
    // Same destination as before, so the file must now hold the second identifier and sequence.
    const auto second = write(Protocol::legacy, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(readJson(handoff).value("requestID").toString(),
              second->requestID.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(readJson(handoff).value("sequence").toInt(), 2);
    EXPECT_EQ(entries(studio), QStringList{"handoff.json"}) << "no inbox, no temporary file";
    EXPECT_EQ(modeOf(handoff), 0600);
}

TEST_F(StudioLinkTest, MissingFoldersAreMadeOwnerOnlyAndTheStudiosAreKeptSo)
{
    // SetUp made just the case's root, so this write has to create all four folders. Each is
    // checked, since setting the mode of the last one alone would leave the parents open to
    // others.
    ASSERT_TRUE(write(Protocol::inboxV2));
    for (const QString& folder : QStringList{root + "/.local", dataFolder, studio, inbox})
        EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();

    ::chmod(QFile::encodeName(dataFolder).constData(), 0755);
    ::chmod(QFile::encodeName(studio).constData(), 0755);
    ::chmod(QFile::encodeName(inbox).constData(), 0755);
    // The folders exist now and were loosened to 0755. The studio folder and the inbox are set
    // back to 0700 even though this write did not create them.
    ASSERT_TRUE(write(Protocol::inboxV2, 2));
    EXPECT_EQ(modeOf(dataFolder), 0755) << "the data folder keeps its own mode";
    EXPECT_EQ(modeOf(studio), 0700);
    EXPECT_EQ(modeOf(inbox), 0700);
}

TEST_F(StudioLinkTest, ASymbolicLinkBelowTheHomeIsNeverFollowed)
{
    struct Case {
        const char* below; // the folder below the case's root made a link to an empty folder elsewhere
        Protocol protocol;
    };
    // The link moves down one level per case, from the case's root to the inbox itself. The last
    // case has to use the inbox protocol, because a legacy write does not go into that folder.
    const Case cases[] = {
        {"", Protocol::inboxV2},
        {"/.local", Protocol::legacy},
        {"/.local/share", Protocol::inboxV2},
        {"/.local/share/Vesk", Protocol::legacy},
        {"/.local/share/Vesk/handoff-inbox", Protocol::inboxV2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.below);
        // Called again by hand to get a new root, because the previous case left a link somewhere
        // in the old one.
        SetUp();
        const QString link = root + QString::fromUtf8(c.below);
        // Everything above the link exists as real folders.
        QDir().mkpath(QFileInfo(link).path());
        // A link cannot be made where a folder already stands, as the root does in the first case.
        // In the other cases nothing is there yet and the call has no effect.
        QDir().rmdir(link);
        QTemporaryDir elsewhere;
        ASSERT_TRUE(QFile::link(elsewhere.path(), link));
        EXPECT_FALSE(write(c.protocol));
        EXPECT_TRUE(entries(elsewhere.path()).isEmpty()) << "nothing made or written through the link";
        // The link is still there, so the refused write did not remove it or put a real folder in
        // its place.
        EXPECT_TRUE(QFileInfo(link).isSymLink());
    }
}

TEST_F(StudioLinkTest, AHomeReachedThroughALinkIsResolvedOnce)
{
    QTemporaryDir real;
    const QString linkedHome = root + QStringLiteral("/linked-home");
    ASSERT_TRUE(QFile::link(real.path(), linkedHome));
    const QByteArray savedHome = qgetenv("HOME");
    // The link lies inside the real home, where it would be refused as in the test above. Naming
    // it as the home makes it the starting point, and just what lies below it is held to the rule.
    qputenv("HOME", QFile::encodeName(linkedHome));
    const auto receipt =
        StudioLink::writeHandoff({QStringLiteral("/a.raf")}, std::nullopt, 1, Protocol::inboxV2,
                                 linkedHome + QStringLiteral("/.local/share/Vesk/handoff.json"));
    // Restored before the first ASSERT, which would otherwise leave the function with the changed
    // home still set for later tests.
    qputenv("HOME", savedHome);
    ASSERT_TRUE(receipt) << receipt.error().what().toStdString();
    // The request is looked up through the real folder, which shows that the write went to the
    // link's target.
    EXPECT_EQ(entries(real.path() + QStringLiteral("/.local/share/Vesk/handoff-inbox")).size(), 1);
}

TEST_F(StudioLinkTest, AFileWhereTheInboxShouldBeIsLeftAsItWas)
{
    // Writing this file also brings the studio folder into being, so the write fails at the inbox
    // and not earlier.
    ASSERT_TRUE(test::writeFile(inbox, "mine"));
    EXPECT_FALSE(write(Protocol::inboxV2));
    QFile file(inbox);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "mine");
    // Nothing else was put beside it either, so a failed inbox write does not fall back to the
    // legacy file.
    EXPECT_EQ(entries(studio), QStringList{"handoff-inbox"});
}

TEST_F(StudioLinkTest, AFailedStepLeavesNoTemporaryFileAndTheEarlierHandOffUntouched)
{
    ASSERT_TRUE(write(Protocol::legacy));
    // The bytes are kept before any step is broken and compared after each case, which would show
    // a changed, shortened or replaced file.
    const QByteArray earlier = [&] {
        QFile file(handoff);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // One fixed error for all steps, so the test can check that the caller gets the failing step's
    // own error and not a general one.
    const StudioHandoffError failure{ENOSPC};
    struct Case {
        const char* name;
        // Replaces one operation in an otherwise live set, so the steps before it really happen
        // and there is something to clean up.
        std::function<void(StudioHandoffFileOperations&)> breakStep;
    };
    const QList<Case> cases{
        {"create and write",
         [&](StudioHandoffFileOperations& ops) {
             // The live function is copied before it is replaced, and captured by value below,
             // because the new one runs after this lambda has returned.
             const auto live = ops.writeTemporary;
             // The file exists, half written, when the write fails.
             ops.writeTemporary = [live, failure](const QByteArray& bytes, int dirFD,
                                                  const QByteArray& name) -> StudioHandoffResult<int> {
                 // Three bytes are really written. The descriptor is closed here because the
                 // caller is given an error instead and could not close it.
                 if (auto fd = live(bytes.left(3), dirFD, name))
                     ::close(*fd);
                 return std::unexpected(failure);
             };
         }},
        {"permissions",
         [&](auto& ops) {
             ops.setPermissions = [failure](int, std::uint16_t) {
                 return StudioHandoffResult<void>(std::unexpected(failure));
             };
         }},
        {"file flush",
         [&](auto& ops) {
             ops.synchronizeFile = [failure](int) {
                 return StudioHandoffResult<void>(std::unexpected(failure));
             };
         }},
        {"rename",
         [&](auto& ops) {
             ops.rename = [failure](int, const QByteArray&, const QByteArray&) {
                 return StudioHandoffResult<void>(std::unexpected(failure));
             };
         }},
        {"parent flush",
         [&](auto& ops) {
             // Failing this flush fails the hand-off and must leave the earlier file in place. The
             // flush of the folder itself, which the next test breaks, is treated differently.
             ops.synchronizeDirectoryEntryParent = [failure](int, const QString&) {
                 return StudioHandoffResult<void>(std::unexpected(failure));
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh set per case, so that the steps broken earlier work again.
        StudioHandoffFileOperations operations = StudioHandoffFileOperations::live();
        c.breakStep(operations);
        const auto result = write(Protocol::legacy, 2, operations);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), failure);
        // Holds for all five cases: the temporary file is gone however far the write had come.
        EXPECT_EQ(entries(studio), QStringList{"handoff.json"});
        QFile file(handoff);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), earlier);
    }
}

TEST_F(StudioLinkTest, ARequestRenamedIntoPlaceIsDeliveredEvenWhenItsFolderFlushFails)
{
    StudioHandoffFileOperations operations = StudioHandoffFileOperations::live();
    // By the time of this flush the request already stands under its final name, where the studio
    // can read it. Reporting a failure then would invite the caller to send the same photos twice.
    operations.synchronizeDirectory = [](int) {
        return StudioHandoffResult<void>(std::unexpected(StudioHandoffError{EIO}));
    };
    int notified = 0;
    const auto receipt =
        StudioLink::publishHandoff({QStringLiteral("/a.raf")}, std::nullopt, 3, Protocol::inboxV2, handoff,
                                   operations, [&] { ++notified; });
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(QFile::exists(receipt->destination));
    EXPECT_EQ(notified, 1) << "the studio is woken for it as for any written request";
}

// Waking depends on two things, the protocol and the success of the write. The legacy case
// succeeds without a wake and the broken rename fails without one, so neither condition alone
// would pass.
TEST_F(StudioLinkTest, OnlyAWrittenInboxRequestWakesTheStudio)
{
    struct Case {
        const char* name;
        Protocol protocol;
        bool breakRename;
        int wakes;
    };
    const Case cases[] = {
        {"inbox", Protocol::inboxV2, false, 1},
        {"legacy", Protocol::legacy, false, 0},
        {"failed inbox write", Protocol::inboxV2, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudioHandoffFileOperations operations = StudioHandoffFileOperations::live();
        if (c.breakRename)
            operations.rename = [](int, const QByteArray&, const QByteArray&) {
                return StudioHandoffResult<void>(std::unexpected(StudioHandoffError{EACCES}));
            };
        // Declared inside the loop, so each case counts its own calls.
        int wakes = 0;
        const auto receipt = StudioLink::publishHandoff({QStringLiteral("/a.raf")}, std::nullopt, 1,
                                                        c.protocol, handoff, operations, [&] { ++wakes; });
        // The legacy write must succeed here, otherwise its 0 wakes would prove nothing.
        EXPECT_EQ(receipt.has_value(), !c.breakRename);
        EXPECT_EQ(wakes, c.wakes);
    }
}

} // namespace
} // namespace tarvo
