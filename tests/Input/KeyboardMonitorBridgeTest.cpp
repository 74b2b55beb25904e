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

    // The reader consumes a press: the next ones are still each decided once.
    press(Qt::Key_Left);
    press(Qt::Key_Left);
    if (bridge.held() > 0)
        bridge.consume();
    handBack();
    EXPECT_EQ(cursor(), 6);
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

INSTANTIATE_TEST_SUITE_P(Bridge, HeldPresses,
                         testing::Values(Bridge::none, Bridge::beforeTheMonitor, Bridge::behindTheMonitor),
                         bridgeName);

} // namespace
} // namespace tarvo
