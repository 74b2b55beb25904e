// Items handed to the application from outside and items dropped on the window: what opens, and
// where a refusal is told (a toast over the workspace, the open screen's card otherwise).

#include "Views/ExternalOpenHint.h"
#include "Views/Window/WindowTestSupport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

class ExternalOpenDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        shoot = test::makeFolder(root, QStringLiteral("shoot"));
        other = test::makeFolder(root, QStringLiteral("other"));
        ASSERT_TRUE(test::writeFile(shoot + QStringLiteral("/x.NEF"), "raw"));
        ASSERT_TRUE(test::writeFile(root.filePath(QStringLiteral("pic.gif")), "gif"));
        ASSERT_TRUE(test::writeFile(root.filePath(QStringLiteral("notes.txt")), "text"));
        ASSERT_TRUE(QFile::link(other, root.filePath(QStringLiteral("link-to-other"))));
        hint().dismiss();
        state = test::makeAppState(nullptr, monitor);
    }
    void TearDown() override { hint().dismiss(); }

    static ExternalOpenHintController& hint() { return ExternalOpenHintController::shared(); }
    QUrl item(const QString& name) const { return QUrl::fromLocalFile(root.filePath(name)); }
    void openFromOutside(const QList<QUrl>& urls) { ASSERT_TRUE(test::applyExternalOpen(urls, *state)); }
    void drop(const QList<QUrl>& urls)
    {
        QFuture<void> done = ExternalOpenDelivery::applyDrop(urls, *state);
        ASSERT_TRUE(test::waitUntil([&] { return done.isFinished(); }, 30'000));
        QCoreApplication::processEvents();
    }
    static QString refusal(const QString& name)
    {
        return QStringLiteral("Tarvo opens shoot folders only \u2014 \u201c") + name +
               QStringLiteral("\u201d is a file or package.");
    }

    QTemporaryDir root;
    QString shoot;
    QString other;
    InteractionMonitor monitor;
    std::unique_ptr<AppState> state;
};

TEST_F(ExternalOpenDeliveryTest, TheFirstShootFolderOpensAndClearsAnyNotice)
{
    hint().present(QStringLiteral("older refusal"));
    openFromOutside({item(QStringLiteral("notes.txt")), QUrl::fromLocalFile(shoot)});
    EXPECT_EQ(state->folder(), shoot);
    EXPECT_FALSE(hint().notice());

    // A folder opened from outside replaces the open one.
    openFromOutside({QUrl::fromLocalFile(other), QUrl::fromLocalFile(shoot)});
    EXPECT_EQ(state->folder(), other);

    // Nothing handed over: nothing happens.
    openFromOutside({});
    EXPECT_EQ(state->folder(), other);
    EXPECT_FALSE(hint().notice());
}

TEST_F(ExternalOpenDeliveryTest, OnTheOpenScreenARefusalGoesToTheErrorCard)
{
    // The command line takes folders only: a photo is refused, naming the first item.
    openFromOutside({QUrl::fromLocalFile(shoot + QStringLiteral("/x.NEF")), item(QStringLiteral("pic.gif"))});
    EXPECT_FALSE(state->folder());
    EXPECT_EQ(state->openError(), refusal(QStringLiteral("x.NEF")));
    EXPECT_EQ(state->openErrorURL(), shoot + QStringLiteral("/x.NEF"));
    EXPECT_FALSE(hint().notice()) << "no toast on the open screen";
    EXPECT_FALSE(hint().offersRetry(state->openErrorURL())) << "a readable file: retrying cannot help";
    EXPECT_TRUE(hint().offersRetry(std::nullopt));
    EXPECT_TRUE(hint().offersRetry(QStringLiteral("/some/other/folder")));

    // An item that cannot even be inspected offers Retry.
    openFromOutside({item(QStringLiteral("missing"))});
    EXPECT_EQ(state->openError(), refusal(QStringLiteral("missing")));
    EXPECT_TRUE(hint().offersRetry(state->openErrorURL()));

    // A successful open forgets the recorded refusal.
    openFromOutside({QUrl::fromLocalFile(shoot)});
    EXPECT_FALSE(hint().openScreenRefusalURL());
    EXPECT_FALSE(hint().openScreenOffersRetry());
}

TEST_F(ExternalOpenDeliveryTest, WithAShootOpenARefusalIsAToastAndLeavesTheOpenError)
{
    state->open(shoot);
    state->setOpenError(std::nullopt);
    openFromOutside({item(QStringLiteral("notes.txt"))});
    ASSERT_TRUE(hint().notice());
    EXPECT_EQ(hint().notice()->message, refusal(QStringLiteral("notes.txt")));
    EXPECT_FALSE(state->openError());
    EXPECT_EQ(state->folder(), shoot);

    // The same refusal again is a new notice.
    const QUuid first = hint().notice()->token;
    openFromOutside({item(QStringLiteral("notes.txt"))});
    EXPECT_NE(hint().notice()->token, first);
}

TEST_F(ExternalOpenDeliveryTest, ADropOpensTheFirstFolderOrPhotoFolderAndRefusesTheRest)
{
    // The photo comes first, so its folder wins; extensions count in any letter case.
    drop({QUrl::fromLocalFile(shoot + QStringLiteral("/x.NEF")), QUrl::fromLocalFile(other)});
    EXPECT_EQ(state->folder(), shoot);

    // A link to a folder opens the folder it points to.
    drop({item(QStringLiteral("link-to-other"))});
    EXPECT_EQ(state->folder(), other);

    // A picture of a kind the program does not read is refused like a file from outside.
    drop({item(QStringLiteral("pic.gif"))});
    EXPECT_EQ(state->folder(), other);
    ASSERT_TRUE(hint().notice());
    EXPECT_EQ(hint().notice()->message, refusal(QStringLiteral("pic.gif")));
}

TEST_F(ExternalOpenDeliveryTest, ARefusedDropOnTheOpenScreenShowsOnTheCard)
{
    drop({item(QStringLiteral("pic.gif")), item(QStringLiteral("notes.txt"))});
    EXPECT_FALSE(state->folder());
    EXPECT_EQ(state->openError(), refusal(QStringLiteral("pic.gif")));
    EXPECT_FALSE(hint().notice());
}

TEST_F(ExternalOpenDeliveryTest, AnItemOnAStalledMountHoldsUpNeitherTheWindowNorTheOpen)
{
    test::StallGate gate;
    ExternalOpenDelivery::setDecide([&gate, slow = QUrl::fromLocalFile(shoot)](const QList<QUrl>& urls) {
        if (urls.contains(slow))
            gate.hold();
        return ExternalFolderOpen::decide(urls);
    });
    const auto restore = qScopeGuard([] { ExternalOpenDelivery::setDecide({}); });

    QFuture<void> applied = ExternalOpenDelivery::apply({QUrl::fromLocalFile(shoot)}, *state);
    ASSERT_TRUE(gate.waitReached());
    EXPECT_TRUE(test::guiAnswersWhileStalled(gate));
    EXPECT_FALSE(state->folder());

    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return applied.isFinished(); }, 30'000));
    EXPECT_EQ(state->folder(), shoot);
}

TEST_F(ExternalOpenDeliveryTest, ADropDecidedAfterANewerOpenIsDropped)
{
    {
        test::ProbeGate gate;
        QFuture<void> late = ExternalOpenDelivery::applyDrop({QUrl::fromLocalFile(other)}, *state);
        // Before the drop is decided, the user opens another folder from outside.
        QFuture<void> newer = ExternalOpenDelivery::apply({QUrl::fromLocalFile(shoot)}, *state);
        gate.open();
        ASSERT_TRUE(test::waitUntil([&] { return late.isFinished() && newer.isFinished(); }, 30'000));
        EXPECT_EQ(state->folder(), shoot);
    }
    {
        // A folder opened by other means (the open screen, a recent folder) counts as newer too.
        test::ProbeGate gate;
        QFuture<void> stale = ExternalOpenDelivery::applyDrop({item(QStringLiteral("pic.gif"))}, *state);
        state->open(other);
        gate.open();
        ASSERT_TRUE(test::waitUntil([&] { return stale.isFinished(); }, 30'000));
        EXPECT_FALSE(hint().notice()) << "the stale refusal was not shown";
        EXPECT_EQ(state->folder(), other);
    }
}

TEST_F(ExternalOpenDeliveryTest, AStateGoneBeforeTheDropIsDecidedIsLeftAlone)
{
    QFuture<void> orphan;
    {
        test::ProbeGate gate;
        orphan = ExternalOpenDelivery::applyDrop({QUrl::fromLocalFile(other)}, *state);
        state.reset(); // the window closed while a network mount took its time
    }
    ASSERT_TRUE(test::waitUntil([&] { return orphan.isFinished(); }, 30'000));
    QCoreApplication::processEvents();
}

} // namespace
} // namespace tarvo
