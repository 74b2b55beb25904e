// The standard dialogs over the update engine: the offer names the release and where to get it.

#include "QuaroUpdateEngineFixture.h"

namespace quaro {
namespace {

using test::L10nKey;
using test::QuaroUpdateEngineTest;
using test::runningAppImage;
using test::ScriptedDriver;
using test::shownBox;
using test::State;

// Goes through the offer once for each kind of installation and feed, then declines it, so every
// round must leave the program file as it was.
TEST_F(QuaroUpdateEngineTest, TheOfferDialogNamesTheReleaseAndWhereToGetIt)
{
    struct Case {
        UpdateInstallation installation;
        bool installButton;
        QByteArray enclosures; // empty: the signed archive
        // Extra text the offer must contain. Where it is left empty the check below passes, since
        // every string contains the empty one.
        QString says;
    };
    // An AppImage with a signed archive can be installed from the dialog. A system installation
    // cannot, and neither can an AppImage whose only download is unsigned; that last offer must
    // also say why.
    const QList<Case> cases{
        {runningAppImage(appImage), true, {}, {}},
        {UpdateInstallation{UpdateInstallation::Kind::system, QStringLiteral("/usr/bin/tarvo"), {}},
         false,
         {},
         {}},
        {runningAppImage(appImage), false, "<enclosure url=\"https://u.example/a\" length=\"10\"/>",
         QuaroUpdateL10n::trf(L10nKey::offerUnsignedArchive, {QStringLiteral("1.2")})},
    };
    for (const Case& c : cases) {
        configuration.userDriver = nullptr; // the standard dialogs
        // Set before makeUpdater(), which copies the configuration; a later change would not reach
        // this round's updater.
        configuration.installation = c.installation;
        if (c.enclosures.isEmpty())
            serveFeed(server.url(QStringLiteral("/downloads/Tarvo-1.2.0.AppImage")));
        else
            serveFeed({}, c.enclosures);
        auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
        updater->checkForUpdates();
        QMessageBox* offer = nullptr;
        // check() would not do here: it waits for the session to end, and the session stays open
        // until the dialog is answered. So the test looks for the visible offer itself.
        ASSERT_TRUE(tarvo::test::waitUntil(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (widget->objectName() == u"QuaroUpdateOffer" && widget->isVisible())
                        offer = qobject_cast<QMessageBox*>(widget);
                return offer != nullptr;
            },
            30'000));
        EXPECT_EQ(updater->updateCheckState(), State::updateAvailable());
        EXPECT_TRUE(offer->informativeText().contains(QStringLiteral("1.2")))
            << offer->informativeText().toStdString();
        QStringList buttons;
        for (QAbstractButton* button : offer->buttons())
            buttons.append(button->text());
        EXPECT_EQ(buttons.contains(QuaroUpdateL10n::tr(L10nKey::offerInstall)), c.installButton);
        // Without the button the user has to fetch the release by hand, so the text must carry the
        // link from the feed's item.
        if (!c.installButton) {
            EXPECT_TRUE(
                offer->informativeText().contains(QStringLiteral("https://quaro.example/select/1.2")));
        }
        EXPECT_TRUE(offer->informativeText().contains(c.says)) << offer->informativeText().toStdString();
        EXPECT_FALSE(visibleWindow(QStringLiteral("QuaroUpdateChecking"))) << "the check's progress is gone";
        EXPECT_FALSE(updater->canCheckForUpdates()) << "the session runs while the offer is open";
        // Declining ends the session. The wait lets it finish before this updater is destroyed and
        // the next round installs its own session.
        offer->reject();
        EXPECT_TRUE(tarvo::test::waitUntil([&] { return updater->canCheckForUpdates(); }));
        EXPECT_EQ(programText(), QStringLiteral("the old program"));
    }
}

} // namespace
} // namespace quaro
