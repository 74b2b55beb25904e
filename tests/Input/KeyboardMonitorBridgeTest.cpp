// The installed monitor in a real window while an accessibility bridge holds the key presses, as
// the toolkit's does while a screen reader listens: every press is still decided once, in the
// order typed, whenever and however often its copy comes back, and the focused widget gets only
// the presses the monitor leaves to it. The bridge here behaves as the toolkit's was seen to on
// the accessibility bus: it takes each press and release the platform sends a window, and posts a
// copy of each (without its timestamp) back to its window once the reader's registry has answered,
// or all it holds when the registry did not answer in time; one the reader consumes never comes.

#include "Input/KeyboardMonitor.h"
#include "State/CullingTestSupport.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::CullingFixture;

class HoldingBridge final : public QObject {
public:
    ~HoldingBridge() override
    {
        qApp->removeEventFilter(this);
        for (const Held& held : std::as_const(m_held))
            delete held.copy;
    }
    // Application filters run newest first: installed after the monitor, the bridge sees every
    // press before it does.
    void install() { qApp->installEventFilter(this); }
    // The reader went away: the presses go on from now.
    void uninstall() { qApp->removeEventFilter(this); }
    qsizetype held() const { return m_held.size(); }
    // The presses it took, modifier keys aside: what the reader heard.
    int taken() const { return m_taken; }
    // Posts the copies of the oldest `count` events held (every one by default) to their windows.
    void handBack(qsizetype count = -1)
    {
        for (qsizetype n = 0; !m_held.isEmpty() && n != count; ++n) {
            const Held held = m_held.takeFirst();
            if (held.window)
                QCoreApplication::postEvent(held.window, held.copy);
            else
                delete held.copy;
        }
    }
    // The reader consumes the oldest event held: it never comes back.
    void consume() { delete m_held.takeFirst().copy; }
    // The reader consumes the last key typed (but a modifier): its press and its release.
    void consumeLast()
    {
        for (qsizetype at = m_held.size() - 1; at >= 0; --at) {
            const QKeyEvent* key = m_held[at].copy;
            if (key->type() != QEvent::KeyPress || key->key() == Qt::Key_Control)
                continue;
            const int consumed = key->key();
            for (qsizetype later = m_held.size() - 1; later >= at; --later)
                if (m_held[later].copy->key() == consumed)
                    delete m_held.takeAt(later).copy;
            return;
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!event->spontaneous() ||
            (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
            return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (event->type() == QEvent::KeyPress && key->key() != Qt::Key_Control)
            ++m_taken;
        m_held.append(
            {watched, new QKeyEvent(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                                    key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                                    key->isAutoRepeat(), key->count())});
        return true;
    }

private:
    struct Held {
        QPointer<QObject> window;
        QKeyEvent* copy = nullptr;
    };
    QList<Held> m_held;
    int m_taken = 0;
};

// A focusable widget that takes no keys of its own, as the grid is; counts the presses it gets
// (but those of modifier keys).
class Surface final : public QWidget {
public:
    Surface() { setFocusPolicy(Qt::StrongFocus); }
    int presses = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() != Qt::Key_Control)
            ++presses;
        QWidget::keyPressEvent(event);
    }
};

enum class Bridge { none, beforeTheMonitor, behindTheMonitor };

std::string bridgeName(const testing::TestParamInfo<Bridge>& info)
{
    switch (info.param) {
    case Bridge::none:
        return "NoBridge";
    case Bridge::beforeTheMonitor:
        return "BridgeSeesPressesFirst";
    case Bridge::behindTheMonitor:
        return "MonitorSeesPressesFirst";
    }
    return {};
}

class HeldPresses : public testing::TestWithParam<Bridge>, protected CullingFixture {
protected:
    void SetUp() override
    {
        state = make(shoot(40), nullptr, QStringLiteral("/shoot"));
        state->setAutoAdvance(true);
        monitor = std::make_unique<KeyboardMonitor>(*state);
        if (GetParam() == Bridge::behindTheMonitor)
            bridge.install();
        monitor->install();
        if (GetParam() == Bridge::beforeTheMonitor)
            bridge.install();
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        field = new QLineEdit;
        surface = new Surface;
        layout->addWidget(field);
        layout->addWidget(surface);
        window.setCentralWidget(content);
        undo = window.addAction(QStringLiteral("Undo"));
        undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
        QObject::connect(undo, &QAction::triggered, [this] { state->culling().undo(); });
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        surface->setFocus();
    }

    // Through the window system, as the desktop delivers it.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(window.windowHandle(), key, modifiers);
    }
    // What the bridge holds comes back now: its copies are delivered.
    void handBack(qsizetype count = -1)
    {
        bridge.handBack(count);
        ASSERT_TRUE(test::deliverPostedEvents());
    }
    int rated(std::int64_t stars) const
    {
        return int(std::count_if(state->assets().cbegin(), state->assets().cend(),
                                 [stars](const Asset& asset) { return asset.rating == stars; }));
    }
    int cursor() const { return int(state->selectionIndex().value_or(-1)); }

    std::unique_ptr<AppState> state;
    std::unique_ptr<KeyboardMonitor> monitor;
    HoldingBridge bridge;
    QMainWindow window;
    QLineEdit* field = nullptr;
    Surface* surface = nullptr;
    QAction* undo = nullptr;
};

TEST_P(HeldPresses, EachIsDecidedOnceInTheOrderTypedWhenTheirCopiesComeLateOrAllAtOnce)
{
    // Copies come back one press behind, then all at once.
    for (int n = 0; n < 6; ++n) {
        press(Qt::Key_3);
        handBack(n % 2 ? 2 : 0);
    }
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    handBack();
    EXPECT_EQ(rated(3), 6);
    EXPECT_EQ(cursor(), 8);
    if (GetParam() != Bridge::none) {
        EXPECT_EQ(bridge.taken(), 8) << "the reader did not hear every key";
    }

    // Undo is the menu's: it takes back as many decisions as it is pressed, however late the
    // decisions' own copies come.
    for (int n = 0; n < 3; ++n)
        press(Qt::Key_4);
    for (int n = 0; n < 3; ++n)
        press(Qt::Key_Z, Qt::ControlModifier);
    handBack();
    EXPECT_EQ(rated(4), 0);
    EXPECT_EQ(rated(3), 6) << "the undo took back no more than the three";

    // The reader consumes a press: it is never acted on, and the next ones are still each decided
    // once.
    press(Qt::Key_Left);
    press(Qt::Key_Left);
    if (bridge.held() > 0)
        bridge.consume();
    handBack();
    EXPECT_EQ(cursor(), GetParam() == Bridge::none ? 6 : 7);
    EXPECT_EQ(surface->presses, 0) << "a handled press reached the focused widget";
    EXPECT_EQ(bridge.held(), 0);
}

TEST_P(HeldPresses, TheFocusedTextFieldGetsEachOfItsKeysOnceInOrder)
{
    field->setFocus();
    for (const char letter : {'p', '3', 'x', 'a'})
        QTest::keyClick(window.windowHandle(), letter);
    handBack();
    EXPECT_EQ(field->text(), QStringLiteral("p3xa"));
    EXPECT_EQ(rated(3), 0);
    EXPECT_EQ(state->assets()[0].pick, Pick::none);
    EXPECT_TRUE(state->autoAdvance()) << "the field's a toggled auto-advance";
}

// As a screen reader in its learn mode, or given one of its own commands, the reader keeps some
// presses: those never act, and the ones around them each act once, in the order typed, whether
// their copies come back late or all at once. A menu shortcut typed while earlier presses are held
// waits for its turn and is kept from the menus too when the reader consumes it.
TEST_P(HeldPresses, APressTheReaderConsumesNeverActsAndThoseAroundItEachActOnceInOrder)
{
    if (GetParam() == Bridge::none)
        GTEST_SKIP() << "without a bridge no reader is asked about a press";
    struct Typed {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers = {};
        bool consumed = false;
    };
    const Typed typed[] = {
        {Qt::Key_3},           {Qt::Key_P, {}, true}, {Qt::Key_Right},
        {Qt::Key_X, {}, true}, {Qt::Key_5},           {Qt::Key_Z, Qt::ControlModifier, true},
        {Qt::Key_Right},       {Qt::Key_2},           {Qt::Key_E, {}, true},
    };
    int n = 0;
    for (const Typed& key : typed) {
        press(key.key, key.modifiers);
        if (key.consumed)
            bridge.consumeLast();
        handBack(++n % 2 ? 0 : 2);
    }
    handBack();
    const QList<Asset>& photos = state->assets();
    EXPECT_EQ(photos[0].rating, 3);
    EXPECT_EQ(photos[2].rating, 5) << "the consumed Ctrl+Z undid";
    EXPECT_EQ(photos[4].rating, 2);
    EXPECT_EQ(rated(0), 37);
    EXPECT_TRUE(std::all_of(photos.cbegin(), photos.cend(), [](const Asset& p) {
        return p.pick == Pick::none;
    })) << "a consumed p or x was acted on";
    EXPECT_EQ(cursor(), 5);
    EXPECT_EQ(state->view(), ViewMode::grid) << "the consumed e opened the loupe";
    EXPECT_EQ(surface->presses, 0);
    EXPECT_EQ(bridge.held(), 0);

    // The reader goes away after it consumed the last press: the menus' keys act again.
    press(Qt::Key_E);
    bridge.consumeLast();
    bridge.uninstall();
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(photos[4].rating, 0) << "Ctrl+Z did not undo";
    press(Qt::Key_1);
    EXPECT_EQ(rated(1), 1);
    EXPECT_EQ(state->view(), ViewMode::grid);
}

INSTANTIATE_TEST_SUITE_P(Bridge, HeldPresses,
                         testing::Values(Bridge::none, Bridge::beforeTheMonitor, Bridge::behindTheMonitor),
                         bridgeName);

} // namespace
} // namespace tarvo
