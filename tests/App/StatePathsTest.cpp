// The state folder: where it is, how it is created and which folders are refused; the fallback
// names; the update channel rule.

#include "App/BundleInfo.h"
#include "App/TarvoStatePaths.h"
#include "App/UpdateChannel.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {
namespace {

// Checks the rules for the state folder, the update channel and the bundled values against the
// real file system and environment. The folder tests build a TarvoStatePaths, which only names
// paths, then call prepare(), prepared() or createFallbackRoot() to touch the disk, and read the
// resulting mode through this helper. The later tests feed values into UpdateChannel and
// BundleInfo, with settings files standing behind the latter. The production and user-defaults
// tests take their expected paths from XDG_DATA_HOME and XDG_CONFIG_HOME, so both must be set for
// the test process.
mode_t permissions(const QString& path)
{
    struct stat info {};
    // lstat describes a link itself, not its target. The check is an EXPECT because ASSERT cannot
    // be used in a function that returns a value; on failure the zeroed struct yields 0.
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    // The mask drops the file type bits: a folder's 040755 becomes 0755, while setuid, setgid and
    // sticky bits would still show.
    return info.st_mode & 07777;
}

using Kind = TarvoStatePaths::Error::Kind;

TEST(StatePaths, DerivedPathsAndStandardisedRoot)
{
    // The "." goes, "x/.." cancels out and the trailing slash is dropped, leaving /data/Tarvo.
    // Nothing here needs to exist on disk.
    const TarvoStatePaths paths(QStringLiteral("/data/./x/../Tarvo/"));
    EXPECT_EQ(paths.root(), QStringLiteral("/data/Tarvo"));
    EXPECT_EQ(paths.databaseURL(), QStringLiteral("/data/Tarvo/cull.sqlite"));
    EXPECT_EQ(paths.derivativesURL(), QStringLiteral("/data/Tarvo/derivatives"));
    EXPECT_EQ(paths.exportLogURL(), QStringLiteral("/data/Tarvo/export-errors.log"));
    EXPECT_EQ(paths.mcpApplicationSupportDirectory(), paths.root());
    EXPECT_EQ(paths, TarvoStatePaths(QStringLiteral("/data/Tarvo")));
}

TEST(StatePaths, ProductionFolderIsCreatedOwnerOnlyInTheDataHome)
{
    const auto production = TarvoStatePaths::production();
    ASSERT_TRUE(production.has_value());
    EXPECT_EQ(production->root(),
              QDir::cleanPath(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarvo")));
    ASSERT_FALSE(QFileInfo::exists(production->root())); // naming creates nothing
    ASSERT_TRUE(production->prepare().has_value());
    EXPECT_EQ(permissions(production->root()), 0700u);
    EXPECT_TRUE(production->prepare().has_value()); // an existing folder is accepted
}

TEST(StatePaths, MissingParentsAreCreatedAndAnExistingFolderKeepsItsPermissions)
{
    QTemporaryDir dir;
    const TarvoStatePaths nested(dir.path() + QStringLiteral("/a/b/Tarvo"));
    ASSERT_TRUE(nested.prepare().has_value());
    EXPECT_EQ(permissions(nested.root()), 0700u);

    const TarvoStatePaths open(dir.path() + QStringLiteral("/open"));
    // mkdir applies the umask: 022 leaves 0755 intact, but 077 would give 0700 and fail the last
    // check.
    ASSERT_EQ(::mkdir(QFile::encodeName(open.root()).constData(), 0755), 0);
    ASSERT_TRUE(open.prepared().has_value());
    EXPECT_EQ(permissions(open.root()), 0755u);
}

TEST(StatePaths, LinksFilesAndBlockedParentsAreRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/real"), dir.path() + QStringLiteral("/link")));
    ASSERT_TRUE(test::writeFile(dir.path() + QStringLiteral("/file"), "x"));

    struct Case {
        const char* name;
        QString root;
        Kind kind;
    };
    // The link points at a usable folder, so its refusal can only come from being a link. In the
    // third case nothing exists at the root itself; creation fails because a parent is a regular
    // file, hence the different kind.
    QList<Case> cases{
        {"a link to a real folder", dir.path() + QStringLiteral("/link"), Kind::invalidFileName},
        {"a file", dir.path() + QStringLiteral("/file"), Kind::invalidFileName},
        {"a file in the way of a parent", dir.path() + QStringLiteral("/file/Tarvo"), Kind::createFailed},
    };
    // Only root can give a folder away; elsewhere the case is left out.
    if (::getuid() == 0) {
        // Mode 0700 matches what prepare() itself creates, so ownership is the only thing left to
        // refuse.
        const QString foreign = dir.path() + QStringLiteral("/foreign");
        ASSERT_EQ(::mkdir(QFile::encodeName(foreign).constData(), 0700), 0);
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        cases.append({"a folder of another user", foreign, Kind::foreignOwner});
    }
    for (const Case& c : cases) {
        const auto prepared = TarvoStatePaths(c.root).prepare();
        // Must stop the test here, since error() may only be read when there is no value.
        ASSERT_FALSE(prepared.has_value()) << c.name;
        EXPECT_EQ(prepared.error().kind, c.kind) << c.name;
        EXPECT_FALSE(prepared.error().what().isEmpty());
    }
}

TEST(StatePaths, FallbackRootsAreFreshNamesCreatedExclusively)
{
    const TarvoStatePaths first = TarvoStatePaths::unconfiguredFallback();
    // Both names carry the same process ID, so only the part after it can make them differ.
    const TarvoStatePaths second = TarvoStatePaths::unconfiguredFallback();
    EXPECT_NE(first, second);
    // For process 4321 the name must be Tarvo-4321- followed by upper-case hex groups of 8, 4, 4,
    // 4 and 12; lower-case digits would not match.
    const QRegularExpression name(
        QStringLiteral("^Tarvo-%1-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
            .arg(::getpid()));
    EXPECT_TRUE(name.match(QFileInfo(first.root()).fileName()).hasMatch()) << first.root().toStdString();
    EXPECT_EQ(QFileInfo(first.root()).path(), QDir::cleanPath(QDir::tempPath()));
    EXPECT_FALSE(QFileInfo::exists(first.root()));

    ASSERT_TRUE(first.createFallbackRoot().has_value());
    EXPECT_EQ(permissions(first.root()), 0700u);
    EXPECT_FALSE(first.createFallbackRoot().has_value()); // an existing name is never adopted
    // No QTemporaryDir owns this folder, so it has to be removed by hand.
    QDir(first.root()).removeRecursively();
}

TEST(UpdateChannelRule, MapsTheBundledValue)
{
    // An expected nullopt means no channel is named. Only the exact text "stable" gives that; a
    // different case or a leading space passes through unchanged.
    const QList<std::pair<std::optional<QString>, std::optional<QString>>> cases{
        {std::nullopt, QStringLiteral("beta")},
        {QString(), QStringLiteral("beta")},
        {QStringLiteral("stable"), std::nullopt},
        {QStringLiteral("Stable"), QStringLiteral("Stable")},
        {QStringLiteral("beta"), QStringLiteral("beta")},
        {QStringLiteral(" stable"), QStringLiteral(" stable")},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(UpdateChannel::feedChannel(value), expected)
            << value.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(UpdateChannelRule, TheSettingsFileOverridesTheBuildValue)
{
    QTemporaryDir dir;
    QSettings settings(dir.path() + QStringLiteral("/Tarvo.conf"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("QUAROUpdateChannel"), QStringLiteral("nightly"));
    EXPECT_EQ(BundleInfo::value(QStringLiteral("QUAROUpdateChannel"), &settings), QStringLiteral("nightly"));
    // With no settings object the lookup has only the build's value to answer with.
    EXPECT_EQ(BundleInfo::value(QStringLiteral("QUAROFullVersion"), nullptr), QStringLiteral(TARVO_VERSION));
    EXPECT_EQ(BundleInfo::value(QStringLiteral("NoSuchKey"), &settings), std::nullopt);
}

TEST(UserDefaults, AreTheTarvoConfFileInTheConfigHome)
{
    // Each test process has a configuration home of its own.
    const QString expected = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tarvo/Tarvo.conf");
    {
        // The pointer is confined to this block because QSettings writes pending changes when it
        // is destroyed, and the test neither calls sync() nor runs an event loop before looking
        // for the file.
        const std::shared_ptr<QSettings> defaults = BundleInfo::standardUserDefaults();
        EXPECT_EQ(defaults->fileName(), expected);
        defaults->setValue(QStringLiteral("cull.settings.keepersOnly"), true);
    }
    EXPECT_TRUE(QFileInfo::exists(expected));
    // The INI format stores the flag as text, which toBool() turns back into true.
    EXPECT_TRUE(
        BundleInfo::standardUserDefaults()->value(QStringLiteral("cull.settings.keepersOnly")).toBool());
}

} // namespace
} // namespace tarvo
