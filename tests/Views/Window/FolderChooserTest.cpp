// The folder chooser while a mount hangs: the desktop's portal chooses out of process, and Qt's
// own dialog, where no portal runs, gives the window back at once however long the hung mount
// holds its listing.

#include "FakeFileChooserPortal.h"
#include "Platform/FakeSettingsPortal.h"
#include "Views/OpenFolderPanel.h"
#include "Views/Window/WindowTestSupport.h"
#include "support/HungMount.h"
#include "support/TestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace tarvo {
namespace {

// Calls `act` with the panel once it is up and modal, looking every few milliseconds.
void whenPanelIsUp(std::function<void(QFileDialog&)> act)
{
    auto* look = new QTimer(QCoreApplication::instance());
    look->setInterval(10);
    QObject::connect(look, &QTimer::timeout, look, [look, act = std::move(act)] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!panel || !panel->isVisible())
            return;
        look->stop();
        look->deleteLater();
        act(*panel);
    });
    look->start();
}

class FolderChooserTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root.isValid()); }
    void TearDown() override { useFileChooserBusForTesting(std::nullopt); }

    QTemporaryDir root;
};

TEST_F(FolderChooserTest, TheDesktopsPortalChoosesOutOfProcessWhileTheWindowGoesOn)
{
    test::PrivateSessionBus bus;
    if (bus.unavailable())
        GTEST_SKIP() << bus.unavailable()->toStdString();
    test::FakeFileChooserPortal portal;
    ASSERT_TRUE(portal.publish(bus.connect(QStringLiteral("chooser-portal"))));
    useFileChooserBusForTesting(bus.connect(QStringLiteral("chooser-client")));
    const QString chosen = test::makeFolder(root, QStringLiteral("shoot"));

    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm);
        bool answeredWhileUp = false;
        portal.forget();
        // The portal's dialog is up; the window's thread still runs what it is given.
        QTimer::singleShot(10, [&] {
            const bool asked = test::waitUntil([&] { return portal.asked().has_value(); }, 10'000);
            EXPECT_TRUE(asked);
            if (!asked) {
                // Ends the wait for an answer that will not come, so the test fails instead.
                if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                    modal->reject();
                return;
            }
            QTimer::singleShot(0, [&] { answeredWhileUp = true; });
            EXPECT_TRUE(test::waitUntil([&] { return answeredWhileUp; }, 2000));
            portal.answer(confirm ? std::optional<QString>(chosen) : std::nullopt);
        });
        const std::optional<QString> picked = chooseFolderWithPanel(nullptr);
        EXPECT_TRUE(answeredWhileUp);
        EXPECT_EQ(picked, confirm ? std::optional<QString>(chosen) : std::nullopt);
        ASSERT_TRUE(portal.asked());
        EXPECT_EQ(portal.asked()->title, QStringLiteral("Choose a folder of RAW files to cull"));
        EXPECT_EQ(portal.asked()->options.value(QStringLiteral("accept_label")).toString(),
                  QStringLiteral("Open"));
        EXPECT_TRUE(portal.asked()->options.value(QStringLiteral("directory")).toBool());
        EXPECT_TRUE(portal.asked()->options.value(QStringLiteral("modal")).toBool());
        EXPECT_FALSE(portal.asked()->options.value(QStringLiteral("multiple")).toBool());
    }
}

TEST_F(FolderChooserTest, QtsOwnDialogGivesTheWindowBackAtOnceWhileAMountItListsHangs)
{
    // No portal here: Qt's own dialog serves, opening where the hung mount lies.
    useFileChooserBusForTesting(QDBusConnection(QStringLiteral("tarvo-no-bus")));
    const QString shareSource = test::makeFolder(root, QStringLiteral("share-source"));
    test::HungMount share(shareSource);
    if (share.unavailable())
        GTEST_SKIP() << share.unavailable()->toStdString();
    // The dialog lists the folder the mount lies in, beside a healthy folder.
    const QString parent = share.folder();
    const QString healthy = parent + QStringLiteral("/card");
    ASSERT_TRUE(QDir().mkpath(healthy));
    ASSERT_TRUE(share.hang());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QElapsedTimer sinceOpen;
        whenPanelIsUp([&](QFileDialog& panel) {
            EXPECT_TRUE(panel.testOption(QFileDialog::DontUseCustomDirectoryIcons));
            EXPECT_TRUE(panel.testOption(QFileDialog::DontResolveSymlinks));
            EXPECT_EQ(panel.fileMode(), QFileDialog::Directory);
            // The user goes to the folder the mount lies in; the listing waits on the hung mount
            // before Open is pressed.
            if (round == 0) {
                panel.setDirectory(parent);
                EXPECT_TRUE(test::waitForFuseWaiters(QCoreApplication::applicationPid(), 1, 10'000));
            }
            panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(healthy);
            sinceOpen.start();
            static_cast<QDialog&>(panel).accept();
        });
        const std::optional<QString> picked = chooseFolderWithPanel(nullptr);
        ASSERT_TRUE(sinceOpen.isValid());
        EXPECT_LT(sinceOpen.elapsed(), 1000) << "the window waited for the hung mount";
        ASSERT_TRUE(picked);
        EXPECT_EQ(QDir(*picked).canonicalPath(), healthy);
        EXPECT_TRUE(test::deliverPostedEvents(1000));
    }
}

TEST_F(FolderChooserTest, QtsOwnDialogStartsAFreshChoiceInItsStartFolder)
{
    // No portal: the kept Qt dialog chose the shoot last time; a chooser that starts beside it
    // proposes the start folder, never that shoot again.
    useFileChooserBusForTesting(QDBusConnection(QStringLiteral("tarvo-no-bus")));
    const QString cards = test::makeFolder(root, QStringLiteral("cards"));
    const QString shoot = test::makeFolder(root, QStringLiteral("cards/shoot"));
    whenPanelIsUp([&](QFileDialog& panel) {
        panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(shoot);
        static_cast<QDialog&>(panel).accept();
    });
    ASSERT_EQ(chooseFolderWithPanel(nullptr, cards), shoot);

    QString proposed = QStringLiteral("(not asked)");
    whenPanelIsUp([&](QFileDialog& panel) {
        proposed = panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        static_cast<QDialog&>(panel).accept(); // "Copy Here" at once
    });
    const std::optional<QString> picked =
        chooseFolderWithLabels(nullptr, QStringLiteral("Copy Here"), QStringLiteral("Choose"), cards);
    EXPECT_EQ(proposed, QString());
    ASSERT_TRUE(picked);
    EXPECT_EQ(QDir(*picked).canonicalPath().toStdString(), cards.toStdString());
}

TEST_F(FolderChooserTest, QtsOwnDialogAnswersWithTheFolderItsNameFieldNamesEveryTime)
{
    // No portal: the kept Qt dialog serves three times over the same start folder. Each time the
    // name field is filled while the keyboard is in the folder list (as a folder dropped on the
    // field or a path pasted into it fills it), and each time the answer is that folder, never
    // the start folder that the dialog's list may still hold from the time before.
    useFileChooserBusForTesting(QDBusConnection(QStringLiteral("tarvo-no-bus")));
    const QString cards = test::makeFolder(root, QStringLiteral("cards"));
    for (const char* name : {"drive-a", "drive-b", "drive-c"}) {
        const QString typed = test::makeFolder(root, QString::fromLatin1(name));
        SCOPED_TRACE(name);
        whenPanelIsUp([&](QFileDialog& panel) {
            if (auto* list = panel.findChild<QAbstractItemView*>(QStringLiteral("treeView")))
                list->setFocus();
            panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(typed);
            static_cast<QDialog&>(panel).accept(); // "Copy Here"
        });
        const std::optional<QString> picked =
            chooseFolderWithLabels(nullptr, QStringLiteral("Copy Here"), QStringLiteral("Choose"), cards);
        ASSERT_TRUE(picked);
        EXPECT_EQ(QDir(*picked).canonicalPath().toStdString(), typed.toStdString());
    }
}

} // namespace
} // namespace tarvo
