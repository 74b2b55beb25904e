// The desktop's contrast preference through a stand-in for the XDG Settings portal on a private
// session bus: which setting counts, the portal's two versions, no portal at all, and changes
// followed while the application runs.

#include "Platform/DesktopAppearance.h"

#include "FakeSettingsPortal.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarvo {
namespace {

const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString contrast = QStringLiteral("contrast");
const QString gnome = QStringLiteral("org.gnome.desktop.a11y.interface");
const QString gnomeKey = QStringLiteral("high-contrast");

// Each test gets a bus of its own, so the results do not depend on the desktop it runs on. The
// portal is published on one connection and the reader uses another.
class DesktopAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running without a bus.
        if (bus.unavailable())
            GTEST_SKIP() << bus.unavailable()->toStdString();
    }
    // The preference as read by a fresh reader on the bus, once it has loaded.
    std::unique_ptr<DesktopAppearance> loaded(const QString& connection)
    {
        auto desktop = std::make_unique<DesktopAppearance>(bus.connect(connection));
        // A timeout marks the test as failed, yet the reader is still returned, so callers may
        // dereference the result.
        EXPECT_TRUE(test::waitUntil([&] { return desktop->isLoaded(); }, 15'000));
        return desktop;
    }

    test::PrivateSessionBus bus;
};

TEST_F(DesktopAppearanceTest, TheStandardSettingWinsThenGnomesOwnThenNone)
{
    struct Case {
        const char* what;
        int version;
        // nullopt leaves the setting out of the portal, which then answers with an error; that
        // differs from a stored 0.
        std::optional<QVariant> standard;
        std::optional<QVariant> gnomes;
        bool highContrast;
    };
    // The standard setting is an unsigned number, 1 for high contrast and 0 for no preference. A 0
    // is still an answer, so GNOME's key does not override it. In the version 1 rows ReadOne is
    // refused and the value has to come through Read.
    const Case cases[] = {
        {"high contrast asked for", 2, QVariant(1u), std::nullopt, true},
        {"no preference, whatever GNOME says", 2, QVariant(0u), QVariant(true), false},
        {"only GNOME's key", 2, std::nullopt, QVariant(true), true},
        {"GNOME's key off", 2, std::nullopt, QVariant(false), false},
        {"the first version of the portal", 1, QVariant(1u), std::nullopt, true},
        {"GNOME's key through the first version", 1, std::nullopt, QVariant(true), true},
        {"neither setting", 2, std::nullopt, std::nullopt, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeSettingsPortal portal(c.version);
        if (c.standard)
            portal.set(appearance, contrast, *c.standard);
        if (c.gnomes)
            portal.set(gnome, gnomeKey, *c.gnomes);
        // The number keeps connection names distinct, because Qt hands back the existing
        // connection when a name is already in use.
        ++round;
        QDBusConnection side = bus.connect(QStringLiteral("portal-%1").arg(round));
        ASSERT_TRUE(portal.publish(side));
        EXPECT_EQ(loaded(QStringLiteral("reader-%1").arg(round))->highContrast(), c.highContrast);
        // The name and path are given up so that the next round's portal can take the name from
        // its own connection; otherwise publish() would return false.
        side.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        side.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    }

    // No portal on the bus, and no bus at all: no preference.
    EXPECT_FALSE(loaded(QStringLiteral("reader-without-portal"))->highContrast());
    // This name was never connected, so there is nothing to wait for and the reader must count as
    // loaded at once.
    const DesktopAppearance offline(QDBusConnection(QStringLiteral("never-connected")));
    EXPECT_TRUE(offline.isLoaded());
    EXPECT_FALSE(offline.highContrast());
}

TEST_F(DesktopAppearanceTest, ChangesAreFollowedWhileItRuns)
{
    for (const bool standard : {true, false}) {
        SCOPED_TRACE(standard ? "the standard setting" : "GNOME's own key");
        const QString nameSpace = standard ? appearance : gnome;
        const QString key = standard ? contrast : gnomeKey;
        // The same preference in each setting's own type: a number for the standard one, a bool
        // for GNOME's.
        const auto on = [standard](bool high) {
            return standard ? QVariant(high ? 1u : 0u) : QVariant(high);
        };
        test::FakeSettingsPortal portal;
        // Off before the reader starts, so that high contrast later on can only come from
        // following the change.
        portal.set(nameSpace, key, on(false));
        const QString suffix = standard ? QStringLiteral("standard") : QStringLiteral("gnome");
        QDBusConnection side = bus.connect("portal-" + suffix);
        ASSERT_TRUE(portal.publish(side));
        const auto desktop = loaded("reader-" + suffix);
        ASSERT_FALSE(desktop->highContrast());

        portal.change(nameSpace, key, on(true));
        EXPECT_TRUE(test::waitUntil([&] { return desktop->highContrast(); }));
        // Turning it off again shows that the reader follows both directions and does not stay on
        // after the first signal.
        portal.change(nameSpace, key, on(false));
        EXPECT_TRUE(test::waitUntil([&] { return !desktop->highContrast(); }));
        side.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        side.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    }
}

} // namespace
} // namespace tarvo
