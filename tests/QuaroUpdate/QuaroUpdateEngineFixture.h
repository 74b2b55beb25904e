/*
 * Sets up a complete update for each test: a fresh key pair, an archive signed with it, an old
 * program file in a temporary folder, and routes that serve the feed and the archive. A test
 * adjusts the configuration, the driver or the routes first, then calls makeUpdater(), which
 * copies the configuration, and usually check(), which runs one session to its end. The outcome is
 * read from the returned state, the driver's records, the server's requests and the program file.
 * The session factory is installed through static calls and not held by the fixture, so TearDown
 * resets it.
 */
#pragma once
// The update engine against a local HTTPS server with a signed test feed: a driver that records
// what the user would see, the feed's keys made for the test, and the program's AppImage.

#include "QuaroUpdate/QuaroUpdateDialogs.h"
#include "QuaroUpdate/QuaroUpdateL10n.h"
#include "QuaroUpdate/QuaroUpdater.h"
#include "QuaroUpdate/UpdateCheckFailure.h"
#include "TestUpdateServer.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace quaro {

// GoogleTest finds this through the argument's namespace, so it has to stay in `quaro` beside the
// type.
inline void PrintTo(const QuaroUpdateCheckState& state, std::ostream* out)
{
    *out << "state " << int(state.kind) << " \"" << state.message.toStdString() << '"';
}

namespace test {

using State = QuaroUpdateCheckState;
using L10nKey = QuaroUpdateL10n::Key;

// Records what the user would see and answers offers as told.
struct ScriptedDriver final : QuaroUpdateUserDriver {
    // Read at each offer, so it must be set before the check. Left alone, the driver accepts, and
    // the update goes on to download and install.
    Choice choice = Choice::install;
    QList<QuaroUpdateOffer> offers;
    QStringList errors;
    QList<AppcastItem> installed;
    int upToDate = 0;

    // The callback is dropped, so this driver never calls it.
    void showCheckingStarted(std::function<void()>) override {}
    void showUpdateFound(const QuaroUpdateOffer& offer, std::function<void(Choice)> reply) override
    {
        // Recorded before replying, because the reply is given within this call and may carry the
        // session further at once.
        offers.append(offer);
        reply(choice);
    }
    void showDownloadStarted(std::function<void()>) override {}
    void showDownloadProgress(qint64, qint64) override {}
    void showInstalled(const AppcastItem& item) override { installed.append(item); }
    void showUpToDate(const QString&) override { ++upToDate; }
    void showError(const QString& message) override { errors.append(message); }
    void showCheckFailed(const QString& reason) override { checkFailures.append(reason); }
    void dismiss() override {}

    // Kept apart from `errors`, so that a test can tell a failed check from any other failure.
    QStringList checkFailures;
};

// The AppImage at `path` as the program takes it once it found it mounted where it runs from
// (finding that out takes a real mount; the engine test mounts one).
inline UpdateInstallation runningAppImage(const QString& path)
{
    // cleanPath() only tidies the text of the path; the file is not looked at.
    return {UpdateInstallation::Kind::appImage, QDir::cleanPath(path), {}};
}

// The standard dialogs' message box with this name, once it is shown.
inline QMessageBox* shownBox(const QString& name)
{
    // Stays null when no such box shows up within 30 seconds, so callers assert on the result
    // before using it.
    QMessageBox* found = nullptr;
    tarvo::test::waitUntil(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->objectName() == name && widget->isVisible())
                    found = qobject_cast<QMessageBox*>(widget);
            return found != nullptr;
        },
        30'000);
    return found;
}

// GoogleTest builds a new object of this class for each test, so keys, folder, routes and the
// driver's records start afresh.
class QuaroUpdateEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // sodium_init() returns 1 when the library is already initialised, as in the second test
        // of one process, and a negative number only on failure.
        ASSERT_GE(sodium_init(), 0);
        ASSERT_TRUE(server.listening());
        ASSERT_TRUE(folder.isValid());
        // Sized first, because crypto_sign_keypair() writes a fixed number of bytes through the
        // bare pointers.
        publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        secretKey.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
        // 31 bytes repeated 2000 times: 62,000 bytes, the length the feed announces.
        archive = QByteArray("the new program, version 1.2.0 ").repeated(2000);
        signature = sign(archive);

        appImage = folder.filePath(QStringLiteral("Tarvo.AppImage"));
        ASSERT_TRUE(tarvo::test::writeFile(appImage, "the old program"));
        // Mode 0755, so the file is executable as a real AppImage has to be.
        QFile::setPermissions(appImage, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::ExeOther);

        // Must come after the archive and its signature are made: feed() writes the size and
        // signature they have at that moment.
        serveFeed(server.url(QStringLiteral("/downloads/Tarvo-1.2.0.AppImage")));
        server.route(QStringLiteral("/downloads/Tarvo-1.2.0.AppImage"), {200, archive, {}});
        configuration.ssl = test::TestUpdateServer::clientConfiguration();
        configuration.publicKey = publicKey;
        configuration.userDriver = driver;
        configuration.installation = runningAppImage(appImage);
        // Older than both releases in the feed, so a check finds an offer unless the test raises
        // it.
        configuration.currentVersion = QStringLiteral("1.0.0");
    }
    void TearDown() override { QuaroUpdaterSession::reset(); }

    void serveFeed(const QUrl& archiveURL, const QByteArray& moreEnclosures = {})
    {
        server.route(QStringLiteral("/functions/v1/appcast"), {200, feed(archiveURL, moreEnclosures), {}});
    }
    // The test feed: release 1.2 on the default channel, a beta on "beta", both with the archive
    // at `archiveURL` (none when it is empty) and `moreEnclosures`; `padding` goes into a comment.
    QByteArray feed(const QUrl& archiveURL, const QByteArray& moreEnclosures = {},
                    const QByteArray& padding = {}) const
    {
        // The signed archive is put in front of `moreEnclosures`. With an empty address only those
        // remain, which is how a test offers a release without a usable download.
        QByteArray enclosure = moreEnclosures;
        if (!archiveURL.isEmpty())
            enclosure.prepend("<enclosure url=\"" + archiveURL.toEncoded() + "\" length=\"" +
                              QByteArray::number(archive.size()) +
                              "\" type=\"application/octet-stream\" "
                              "quaro:signature=\"" +
                              signature.toBase64() + "\"/>");
        // `padding` sits inside an XML comment and so must not contain "--". Only 1.2 has a link
        // and a display version of its own, and both items carry the same enclosures.
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!--" + padding +
               "-->"
               "<rss version=\"2.0\" xmlns:quaro=\"https://quaro.app/xmlns/appcast\"><channel>"
               "<title>Quaro Select</title>"
               "<item><title>1.2</title><link>https://quaro.example/select/1.2</link>"
               "<quaro:version>1.2.0</quaro:version><quaro:displayVersion>1.2</quaro:displayVersion>" +
               enclosure +
               "</item>"
               "<item><title>1.3 beta</title><quaro:version>1.3.0-beta.1</quaro:version>"
               "<quaro:channel>beta</quaro:channel>" +
               enclosure + "</item></channel></rss>";
    }

    // Gives the bare signature without the message. The size check catches a call made before
    // SetUp has created the key, when libsodium would read past the end of the buffer.
    QByteArray sign(const QByteArray& bytes) const
    {
        EXPECT_EQ(secretKey.size(), crypto_sign_SECRETKEYBYTES);
        QByteArray detached(crypto_sign_BYTES, 0);
        crypto_sign_detached(reinterpret_cast<unsigned char*>(detached.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return detached;
    }

    std::unique_ptr<QuaroUpdater> makeUpdater(const QUrl& feed, std::optional<QString> channel = std::nullopt)
    {
        // The factory captures its own copy of the configuration, so later changes to the fixture
        // need a new updater. It is installed first, to be in place before the updater exists.
        QuaroUpdaterSession::install([configuration = configuration](QuaroUpdateEngineDelegate* delegate) {
            return QuaroUpdaterSession::standard(delegate, configuration);
        });
        return std::make_unique<QuaroUpdater>(QStringLiteral("tarvo"), feed, std::move(channel), false,
                                              QuaroUpdateLaunchCheckPolicy::checkOnce);
    }

    // Checks at the user's request and waits until the session is over.
    State check(QuaroUpdater& updater)
    {
        EXPECT_TRUE(updater.canCheckForUpdates());
        updater.checkForUpdates();
        // canCheckForUpdates() is false while a session runs, so its return to true marks the end.
        // The scripted driver answers at once; a standard dialog left open would keep this waiting
        // until the limit.
        EXPECT_TRUE(tarvo::test::waitUntil([&] { return updater.canCheckForUpdates(); }, 30'000));
        return updater.updateCheckState();
    }

    QString programText() const
    {
        // A file that cannot be opened reads as empty text, which matches neither the old program
        // nor the new one.
        QFile file(appImage);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Hidden files are included, so that anything left beside the program shows up.
    QStringList folderEntries() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); }
    static QWidget* visibleWindow(const QString& name)
    {
        // The list also holds widgets that are hidden, hence the visibility test.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == name && widget->isVisible())
                return widget;
        return nullptr;
    }
    static int visibleMessageBoxes()
    {
        int count = 0;
        // Adds 1 for a visible message box and 0 for any other widget.
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += qobject_cast<QMessageBox*>(widget) && widget->isVisible();
        return count;
    }

    test::TestUpdateServer server;
    // Expected to see no connection at all: it stands for the unencrypted addresses that a feed, a
    // redirect or an archive may name.
    test::ClearTextListener clear;
    QTemporaryDir folder;
    QString appImage;
    QByteArray publicKey;
    QByteArray secretKey; // made for this test only
    QByteArray archive;
    QByteArray signature;
    // The test keeps this pointer as well as handing it to the configuration, so it can read the
    // records after the session is over.
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
    QuaroUpdateEngineConfiguration configuration;
};

} // namespace test
} // namespace quaro
