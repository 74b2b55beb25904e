// The update engine's installation of a signed release: offered, verified and installed, an
// install folder exchanged whole, a tampered archive or one without a program refused, only the
// AppImage mounted where the program runs replaced, and a release that cannot be installed here
// saying why.

#include "QuaroUpdateEngineFixture.h"
#include "support/HungMount.h"

#include <QStandardPaths>

#include <optional>

namespace quaro {
namespace {

using test::L10nKey;
using test::QuaroUpdateEngineTest;
using test::runningAppImage;
using test::ScriptedDriver;
using test::shownBox;
using test::State;

TEST_F(QuaroUpdateEngineTest, ANewerReleaseIsOfferedAndInstalledOnlyAfterItsSignatureVerifies)
{
    auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
    EXPECT_EQ(check(*updater), State::updateAvailable());
    EXPECT_EQ(server.requests().value(0), QStringLiteral("/functions/v1/appcast?app=tarvo"));
    ASSERT_EQ(driver->offers.size(), 1);
    EXPECT_EQ(driver->offers[0].item.version, QStringLiteral("1.2.0"))
        << "the beta is not on the default channel";
    EXPECT_EQ(driver->offers[0].currentVersion, QStringLiteral("1.0.0"));
    ASSERT_EQ(driver->installed.size(), 1);
    EXPECT_EQ(programText().toUtf8(), archive);
    EXPECT_EQ(QFileInfo(appImage).permissions() & QFile::ExeOwner, QFile::ExeOwner);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("Tarvo.AppImage")}) << "no temporary file is left";
    EXPECT_TRUE(driver->errors.isEmpty()) << driver->errors.join(u'\n').toStdString();
}

// Packs the folders' members with the system's tar, as a release would; "-P" keeps member names
// as they are given, "/" and "../" included, and `transform` renames members on the way in.
QByteArray pack(const QList<std::pair<QString, QStringList>>& members, const QString& transform = {})
{
    QStringList arguments{QStringLiteral("-c"), QStringLiteral("-z"), QStringLiteral("-P"),
                          QStringLiteral("-f"), QStringLiteral("-")};
    if (!transform.isEmpty())
        arguments << QStringLiteral("--transform=") + transform;
    for (const auto& [folder, names] : members)
        arguments << QStringLiteral("-C") << folder << names;
    QProcess tar;
    tar.start(QStringLiteral("tar"), arguments);
    if (!tar.waitForFinished(30'000) || tar.exitCode() != 0)
        return {};
    return tar.readAllStandardOutput();
}

// An install folder of the user's is exchanged whole for the one unpacked from the verified
// archive, keeping its permissions; with a tampered archive nothing is unpacked at all, when tar
// fails the user reads its cause, not the notes it printed first, and an archive that would leave
// no program to start is refused before the swap, the installed program still starting.
TEST_F(QuaroUpdateEngineTest, AnInstallFolderIsExchangedWholeAfterVerification)
{
    QTemporaryDir home(QDir::homePath() + QStringLiteral("/install-XXXXXX"));
    ASSERT_TRUE(home.isValid());
    const QString prefix = home.filePath(QStringLiteral("Quaro Select"));
    const auto writeProgram = [](const QString& path, const QByteArray& says) {
        return tarvo::test::writeFile(path, "#!/bin/sh\necho " + says + "\n") &&
               ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
    };
    ASSERT_TRUE(writeProgram(prefix + QStringLiteral("/bin/tarvo"), "old program"));
    ASSERT_TRUE(
        tarvo::test::writeFile(prefix + QStringLiteral("/share/old-only.txt"), "gone after the update"));
    const auto mode = [&] {
        struct stat info {};
        return ::lstat(QFile::encodeName(prefix).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
    };
    ASSERT_EQ(::chmod(QFile::encodeName(prefix).constData(), 0755), 0);
    const UpdateInstallation installation = UpdateInstallation::forFolder(prefix, QStringLiteral("tarvo"));
    ASSERT_EQ(installation.kind, UpdateInstallation::Kind::folder);
    EXPECT_EQ(UpdateInstallation::forFolder(QStringLiteral("/usr")).kind, UpdateInstallation::Kind::system)
        << "nothing outside the home folder";

    // The new release's folder, and the odd members a broken or hostile archive holds.
    QTemporaryDir release;
    ASSERT_TRUE(writeProgram(release.filePath(QStringLiteral("bin/tarvo")), "new program"));
    ASSERT_TRUE(tarvo::test::writeFile(release.filePath(QStringLiteral("share/new.txt")), "new"));
    // Releases that would leave no program to start: "bin" empty, "bin" a link out of the folder,
    // the program a link out.
    QTemporaryDir empty, linkedFolder, linkedProgram;
    ASSERT_TRUE(QDir().mkpath(empty.filePath(QStringLiteral("bin"))));
    ASSERT_TRUE(
        QFile::link(release.filePath(QStringLiteral("bin")), linkedFolder.filePath(QStringLiteral("bin"))));
    ASSERT_TRUE(QDir().mkpath(linkedProgram.filePath(QStringLiteral("bin"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sh"), linkedProgram.filePath(QStringLiteral("bin/tarvo"))));
    QTemporaryDir odd;
    ASSERT_TRUE(tarvo::test::writeFile(odd.filePath(QStringLiteral("evil")), "outside"));
    ASSERT_TRUE(tarvo::test::writeFile(odd.filePath(QStringLiteral("bin")), "a file where a folder goes"));
    const QStringList program{QStringLiteral("bin"), QStringLiteral("share")};
    const QByteArray packed = pack({{release.path(), program}});
    ASSERT_FALSE(packed.isEmpty());
    QByteArray tampered = packed;
    tampered[tampered.size() / 2] ^= 1;

    // What the installed program says when it is started.
    auto readProgram = [&] {
        QProcess program;
        program.start(prefix + QStringLiteral("/bin/tarvo"), QStringList{});
        return program.waitForFinished(30'000) ? program.readAllStandardOutput().trimmed() : QByteArray();
    };
    auto install = [&](const QString& cause) { return QuaroUpdateL10n::trf(L10nKey::errorInstall, {cause}); };
    struct Case {
        const char* what;
        QByteArray served;
        QByteArray signedBytes;
        std::optional<QString> failure; // nothing: installed
    };
    const QList<Case> cases{
        {"a tampered archive", tampered, packed, QuaroUpdateL10n::tr(L10nKey::errorSignature)},
        {"a member that climbs out",
         pack({{odd.path(), {QStringLiteral("evil")}}, {release.path(), program}},
              QStringLiteral("s,^evil,../evil,")),
         {},
         install(QStringLiteral("tar: ../evil: Member name contains '..'"))},
        {"a member tar cannot write after an absolute one",
         pack({{odd.path(), {QStringLiteral("evil"), QStringLiteral("bin")}},
               {release.path(), {QStringLiteral("bin/tarvo")}}},
              QStringLiteral("s,^evil,/evil,")),
         {},
         install(QStringLiteral("tar: bin/tarvo: Cannot open: Not a directory"))},
        {"an empty program folder",
         pack({{empty.path(), {QStringLiteral("bin")}}}),
         {},
         install(QStringLiteral("the archive holds no program bin/tarvo"))},
        {"a program folder linked out",
         pack({{linkedFolder.path(), {QStringLiteral("bin")}}}),
         {},
         install(QStringLiteral("the archive holds no program folder"))},
        {"a program linked out",
         pack({{linkedProgram.path(), {QStringLiteral("bin")}}}),
         {},
         install(QStringLiteral("the archive's bin/tarvo is not a program file"))},
        {"the release", packed, packed, std::nullopt},
    };
    const QUrl folderURL = server.url(QStringLiteral("/downloads/Tarvo-1.2.0.tar.gz"));
    configuration.installation = installation;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.served.isEmpty());
        const QByteArray signedBytes = c.signedBytes.isEmpty() ? c.served : c.signedBytes;
        server.route(QStringLiteral("/downloads/Tarvo-1.2.0.tar.gz"), {200, c.served, {}});
        serveFeed(server.url(QStringLiteral("/downloads/Tarvo-1.2.0.AppImage")),
                  QByteArray("<enclosure quaro:installation=\"folder\" url=\"") + folderURL.toEncoded() +
                      "\" length=\"" + QByteArray::number(c.served.size()) + "\" quaro:signature=\"" +
                      sign(signedBytes).toBase64() + "\"/>");
        auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
        const State state = check(*updater);
        EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Quaro Select")})
            << "no archive or staging folder is left beside it";
        EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("evil"))));
        EXPECT_EQ(mode(), 0755u) << "the folder keeps its permissions";
        if (c.failure) {
            EXPECT_EQ(state, State::failed(*c.failure));
            EXPECT_EQ(driver->errors.value(driver->errors.size() - 1), *c.failure);
            EXPECT_EQ(readProgram(), QByteArray("old program"));
            EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral("/share/old-only.txt")));
        } else {
            EXPECT_EQ(state, State::updateAvailable());
            EXPECT_EQ(readProgram(), QByteArray("new program"));
            EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral("/share/new.txt")));
            EXPECT_FALSE(QFileInfo::exists(prefix + QStringLiteral("/share/old-only.txt")));
        }
    }
    EXPECT_EQ(driver->installed.size(), 1);
}

TEST_F(QuaroUpdateEngineTest, ATamperedArchiveIsRefusedAndTheProgramStaysAsItWas)
{
    QByteArray tampered = archive;
    tampered[100] = 'X';
    server.route(QStringLiteral("/downloads/Tarvo-1.2.0.AppImage"), {200, tampered, {}});
    auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
    const QString message = QuaroUpdateL10n::tr(L10nKey::errorSignature);
    EXPECT_EQ(check(*updater), State::failed(message));
    EXPECT_EQ(driver->errors, QStringList{message});
    EXPECT_TRUE(driver->installed.isEmpty());
    EXPECT_EQ(programText(), QStringLiteral("the old program"));
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("Tarvo.AppImage")});
}

// What stays as it was when an update is not installed: the file's inode, bytes and mode.
struct FileState {
    ino_t inode = 0;
    mode_t mode = 0;
    QByteArray bytes;
    bool operator==(const FileState&) const = default;
};

void PrintTo(const FileState& state, std::ostream* out)
{
    *out << "inode " << state.inode << " mode " << std::oct << state.mode << std::dec << " \""
         << state.bytes.left(40).toStdString() << '"';
}

FileState fileState(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    QFile file(path);
    return {info.st_ino, info.st_mode, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()};
}

// Sets APPIMAGE and APPDIR as a runtime would, or takes them away for nothing; puts back what was
// there when it goes.
class RuntimeVariables {
public:
    RuntimeVariables() = default;
    RuntimeVariables(const RuntimeVariables&) = delete;
    RuntimeVariables& operator=(const RuntimeVariables&) = delete;
    ~RuntimeVariables()
    {
        set("APPIMAGE", m_image);
        set("APPDIR", m_dir);
    }
    void operator()(const QString& image, const QString& dir)
    {
        set("APPIMAGE", image.isEmpty() ? QByteArray() : QFile::encodeName(image));
        set("APPDIR", dir.isEmpty() ? QByteArray() : QFile::encodeName(dir));
    }

private:
    static void set(const char* name, const QByteArray& value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QByteArray m_image = qgetenv("APPIMAGE");
    QByteArray m_dir = qgetenv("APPDIR");
};

// What the user is shown for an AppImage that is not the program's: a release it cannot install,
// with the link to the release.
void expectNotReplaceable(const QuaroUpdateOffer& offer)
{
    EXPECT_EQ(offer.installation.kind, UpdateInstallation::Kind::system);
    EXPECT_EQ(offer.obstacle, QuaroUpdateOffer::Obstacle::notReplaceable);
    EXPECT_TRUE(QuaroStandardUserDriver::notInstallableText(offer).contains(
        QStringLiteral("https://quaro.example/select/1.2")))
        << "the link to the release";
}

// AppImage runtimes export APPIMAGE and APPDIR to every program they start, and anyone may set
// them: a file they name is replaced only when it is the image mounted at APPDIR, so a folder that
// merely holds the program proves nothing, and every file named stays exactly as it was.
TEST_F(QuaroUpdateEngineTest, AnAppImageNotMountedWhereTheProgramRunsIsNotReplaced)
{
    const QString programFolder = QCoreApplication::applicationDirPath(); // holds the running program
    QTemporaryDir otherMount;                                             // another AppImage's
    ASSERT_TRUE(
        tarvo::test::writeFile(otherMount.filePath(QStringLiteral("usr/bin/other")), "other program"));
    const QString victim = folder.filePath(QStringLiteral("victim.txt"));
    ASSERT_TRUE(tarvo::test::writeFile(victim, "the user's notes"));
    ASSERT_TRUE(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QString link = folder.filePath(QStringLiteral("Link.AppImage"));
    ASSERT_TRUE(QFile::link(appImage, link));
    struct Case {
        const char* what;
        QString appImage;
        QString appDir;
    };
    QList<Case> cases{
        {"a file of the user's, no runtime", victim, {}},
        {"a file of the user's, another program's runtime", victim, otherMount.path()},
        {"a file of the user's, a folder that holds the program", victim, programFolder},
        {"an image, a folder that holds the program but is no mount of it", appImage, programFolder},
        {"an image through a link", link, programFolder},
        {"an image, the root folder", appImage, QStringLiteral("/")},
    };
    QString foreign;
    if (::geteuid() == 0) {
        foreign = folder.filePath(QStringLiteral("Foreign.AppImage"));
        ASSERT_TRUE(tarvo::test::writeFile(foreign, "someone else's program"));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        cases.append({"a file of another user", foreign, programFolder});
    }

    RuntimeVariables runtime;
    configuration.installation.reset(); // found out as the program would
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runtime(c.appImage, c.appDir);
        const FileState named = fileState(c.appImage);
        const FileState image = fileState(appImage);
        const qsizetype offers = driver->offers.size();
        auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
        EXPECT_EQ(check(*updater), State::updateAvailable());
        ASSERT_EQ(driver->offers.size(), offers + 1);
        expectNotReplaceable(driver->offers.last());
        EXPECT_EQ(fileState(c.appImage), named);
        EXPECT_EQ(fileState(appImage), image);
        QStringList expected{QStringLiteral("Link.AppImage"), QStringLiteral("Tarvo.AppImage"),
                             QStringLiteral("victim.txt")};
        if (!foreign.isEmpty())
            expected.prepend(QStringLiteral("Foreign.AppImage"));
        EXPECT_EQ(folderEntries(), expected) << "no temporary file is left";
    }
    EXPECT_TRUE(driver->installed.isEmpty());
}

// Whether the kernel tells, beside the FUSE device descriptor of the daemon `pid`, which connection
// it serves.
bool showsFuseConnection(qint64 pid)
{
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        QFile info(QStringLiteral("/proc/%1/fdinfo/").arg(pid) + fd);
        if (QFile::symLinkTarget(descriptors.filePath(fd)) == u"/dev/fuse" &&
            info.open(QIODevice::ReadOnly) && info.readAll().contains("fuse_connection:"))
            return true;
    }
    return false;
}

// The image the program really runs from is replaced. The image is made as an AppImage is, a
// program with the squashfs of its files appended, here squashfuse and the test program itself;
// the test program runs again from the image's FUSE mount at APPDIR, the mount either named after
// the image in the mount table or, as an AppImage's runtime mounts it, served by the image itself
// under its file name alone. A file of the user's named beside such a mount is still left alone,
// and so is another AppImage whose runtime runs and serves a mount of its own.
TEST_F(QuaroUpdateEngineTest, TheMountedImageTheProgramRunsFromIsReplaced)
{
    const char* inside = "QUARO_TEST_INSIDE_MOUNTED_IMAGE";
    if (qEnvironmentVariableIsSet(inside)) {
        configuration.installation.reset(); // found out from the mount, as the program would
        auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
        EXPECT_EQ(check(*updater), State::updateAvailable());
        ASSERT_EQ(driver->offers.size(), 1);
        if (qEnvironmentVariable(inside) == u"replaced") {
            EXPECT_EQ(driver->offers[0].installation, runningAppImage(qEnvironmentVariable("APPIMAGE")));
            EXPECT_EQ(driver->installed.size(), 1);
        } else {
            expectNotReplaceable(driver->offers[0]);
        }
        EXPECT_TRUE(driver->errors.isEmpty()) << driver->errors.join(u'\n').toStdString();
        return;
    }

    const QString squashfuse = QStandardPaths::findExecutable(QStringLiteral("squashfuse"));
    const QString mksquashfs = QStandardPaths::findExecutable(
        QStringLiteral("mksquashfs"),
        {QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (squashfuse.isEmpty() || mksquashfs.isEmpty())
        GTEST_SKIP()
            << "squashfuse and squashfs-tools are not installed (scripts/install-deps installs them)";
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString files = folder.filePath(QStringLiteral("files.squashfs"));
    QProcess pack;
    pack.setProcessChannelMode(QProcess::MergedChannels);
    pack.start(mksquashfs, {QCoreApplication::applicationFilePath(), files, QStringLiteral("-quiet"),
                            QStringLiteral("-noappend"), QStringLiteral("-no-progress")});
    ASSERT_TRUE(pack.waitForFinished(120'000) && pack.exitCode() == 0) << pack.readAll().toStdString();
    const qint64 offset = QFileInfo(squashfuse).size();
    QFile filesystem(files);
    ASSERT_TRUE(filesystem.open(QIODevice::ReadOnly));
    const QByteArray appended = filesystem.readAll();

    // An AppImage as a runtime would make it: squashfuse with the squashfs appended, executable.
    const auto makeImage = [&](const QString& path) {
        QFile::remove(path);
        if (!QFile::copy(squashfuse, path))
            return false;
        QFile image(path);
        if (!image.open(QIODevice::Append) || image.write(appended) != appended.size())
            return false;
        image.close();
        return ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
    };
    const QString victim = folder.filePath(QStringLiteral("victim.txt"));
    ASSERT_TRUE(tarvo::test::writeFile(victim, "the user's notes"));
    const QString otherImage = folder.filePath(QStringLiteral("Other.AppImage"));
    enum class Named {
        image,         // the image the program runs from
        userFile,      // a file of the user's
        otherAppImage, // another AppImage, its runtime serving a mount of its own
    };
    struct Case {
        const char* what;
        bool servedFromImage; // else squashfuse serves it, naming it as the mount's source
        Named named;
    };
    const Case cases[] = {
        {"named in the mount table", false, Named::image},
        {"served by the image itself", true, Named::image},
        {"a file of the user's beside the image's mount", true, Named::userFile},
        {"another AppImage that runs and serves its own mount", true, Named::otherAppImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(makeImage(appImage));
        const QString options = QStringLiteral("offset=%1").arg(offset) +
                                (c.servedFromImage ? QString() : QStringLiteral(",fsname=") + appImage);
        tarvo::test::HungMount mount(c.servedFromImage ? appImage : squashfuse,
                                     {QStringLiteral("-o"), options, appImage}, QString());
        if (mount.unavailable())
            GTEST_SKIP() << mount.unavailable()->toStdString();
        ASSERT_TRUE(QFileInfo::exists(mount.path() + u'/' + program));
        if (c.servedFromImage && !showsFuseConnection(mount.daemonProcess()))
            GTEST_SKIP() << "this kernel does not tell which mount a FUSE daemon serves, so an image that "
                            "serves its own mount is never offered an install here";
        std::optional<tarvo::test::HungMount> otherMount;
        if (c.named == Named::otherAppImage) {
            ASSERT_TRUE(makeImage(otherImage));
            otherMount.emplace(
                otherImage,
                QStringList{QStringLiteral("-o"), QStringLiteral("offset=%1").arg(offset), otherImage},
                QString());
            if (otherMount->unavailable())
                GTEST_SKIP() << otherMount->unavailable()->toStdString();
            ASSERT_TRUE(QFileInfo::exists(otherMount->path() + u'/' + program));
        }
        const QString named = c.named == Named::image      ? appImage
                              : c.named == Named::userFile ? victim
                                                           : otherImage;
        const FileState before = fileState(named);

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(inside), c.named == Named::image
                                                            ? QStringLiteral("replaced")
                                                            : QStringLiteral("untouched"));
        environment.insert(QStringLiteral("APPIMAGE"), named);
        environment.insert(QStringLiteral("APPDIR"), mount.path());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(mount.path() + u'/' + program,
                    {QStringLiteral(
                        "--gtest_filter=QuaroUpdateEngineTest.TheMountedImageTheProgramRunsFromIsReplaced")});
        ASSERT_TRUE(child.waitForFinished(120'000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        if (c.named == Named::image) {
            EXPECT_EQ(programText().toUtf8(), archive);
            EXPECT_EQ(QFileInfo(appImage).permissions() & QFile::ExeOwner, QFile::ExeOwner);
        } else {
            EXPECT_EQ(fileState(named), before) << "byte-, inode- and mode-identical";
        }
    }
}

// A feed that lists the release twice, first without a signature: the copy that installs here is
// the one offered and installed.
TEST_F(QuaroUpdateEngineTest, OfTwoItemsOfTheReleaseTheInstallableOneIsInstalled)
{
    const QByteArray item = "<item><title>1.2</title><quaro:version>1.2.0</quaro:version>";
    const QByteArray url = server.url(QStringLiteral("/downloads/Tarvo-1.2.0.AppImage")).toEncoded();
    server.route(QStringLiteral("/functions/v1/appcast"),
                 {200,
                  "<rss version=\"2.0\" xmlns:quaro=\"https://quaro.app/xmlns/appcast\"><channel>" + item +
                      "<enclosure url=\"" + url + "\"/></item>" + item + "<enclosure url=\"" + url +
                      "\" length=\"" + QByteArray::number(archive.size()) + "\" quaro:signature=\"" +
                      signature.toBase64() + "\"/></item></channel></rss>",
                  {}});
    auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
    EXPECT_EQ(check(*updater), State::updateAvailable());
    ASSERT_EQ(driver->offers.size(), 1);
    EXPECT_TRUE(driver->offers[0].installable());
    EXPECT_EQ(driver->installed.size(), 1);
    EXPECT_EQ(programText().toUtf8(), archive);
}

// A newer release whose downloads are all unusable here is still a newer release: the user is told
// it exists, why it cannot be installed here and where to get it.
TEST_F(QuaroUpdateEngineTest, ANewerReleaseThatCannotBeInstalledHereSaysWhy)
{
    using Obstacle = QuaroUpdateOffer::Obstacle;
    const QByteArray signedBytes = "quaro:signature=\"" + signature.toBase64() + "\"";
    const QString getFrom = u' ' + QuaroUpdateL10n::trf(L10nKey::offerGetFrom,
                                                        {QStringLiteral("https://quaro.example/select/1.2")});
    struct Case {
        const char* what;
        QByteArray enclosures;
        Obstacle obstacle;
        L10nKey reason;
    };
    const QList<Case> cases{
        {"no signature", "<enclosure url=\"https://u.example/a\" length=\"10\"/>", Obstacle::unsignedArchive,
         L10nKey::offerUnsignedArchive},
        {"unknown kinds only",
         "<enclosure quaro:installation=\"deb\" url=\"https://u.example/a.deb\" " + signedBytes +
             "/><enclosure quaro:installation=\"snap\" url=\"https://u.example/a.snap\" " + signedBytes +
             "/>",
         Obstacle::noArchive, L10nKey::offerNoArchive},
        {"no address", "<enclosure url=\"downloads/a\" " + signedBytes + "/>", Obstacle::invalidArchive,
         L10nKey::offerInvalidArchive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serveFeed({}, c.enclosures);
        auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
        EXPECT_EQ(check(*updater), State::updateAvailable()) << "not up to date";
        EXPECT_EQ(driver->upToDate, 0);
        ASSERT_FALSE(driver->offers.isEmpty());
        const QuaroUpdateOffer& offer = driver->offers.last();
        EXPECT_EQ(offer.obstacle, c.obstacle);
        EXPECT_EQ(QuaroStandardUserDriver::notInstallableText(offer),
                  QuaroUpdateL10n::trf(c.reason, {QStringLiteral("1.2")}) + getFrom);
        EXPECT_EQ(programText(), QStringLiteral("the old program"));
    }
    EXPECT_EQ(server.requests().size(), cases.size()) << "nothing downloaded";
}

} // namespace
} // namespace quaro
