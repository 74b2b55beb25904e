// The alert a destructive agent call puts to the user: its texts, Allow first and default, every
// ending but Allow a refusal, and the way out to the settings while it is up; and the window's
// prompt, which never covers the settings sheet with it.

#include "MCPTestSupport.h"

#include "App/WindowConsentPrompt.h"
#include "State/SettingsController.h"
#include "Views/MCPConsentAlert.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace tarvo {
namespace {

using test::waitUntil;

QAbstractButton* titled(QMessageBox& box, const QString& title)
{
    for (QAbstractButton* button : box.buttons())
        if (button->text() == title)
            return button;
    return nullptr;
}

QMessageBox* shownAlert()
{
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

class ConsentAlert : public ::testing::Test {
public:
    void TearDown() override
    {
        SettingsController::shared().setIsOpen(false);
        if (QMessageBox* box = shownAlert())
            box->reject();
    }
};

TEST_F(ConsentAlert, AsksWithTheToolAndTheCallsDetailAllowFirstAndDefault)
{
    const auto box =
        MCPConsentAlert::make(QStringLiteral("export_xmp"), QStringLiteral("Export XMP sidecars"), nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Quaro Select")); // as every window of the application
    EXPECT_EQ(box->text(), QStringLiteral("Allow the AI agent to run “export_xmp”?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Export XMP sidecars"));
    ASSERT_NE(titled(*box, QStringLiteral("Allow")), nullptr);
    ASSERT_NE(titled(*box, QStringLiteral("Deny")), nullptr);
    EXPECT_EQ(box->defaultButton(), titled(*box, QStringLiteral("Allow")));
}

TEST_F(ConsentAlert, OnlyAllowAllowsAndTheAlertGoesWithItsAnswer)
{
    struct Case {
        const char* name;
        std::function<void(QMessageBox&)> end;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"Allow", [](QMessageBox& box) { titled(box, QStringLiteral("Allow"))->click(); }, true},
        {"Deny", [](QMessageBox& box) { titled(box, QStringLiteral("Deny"))->click(); }, false},
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
        {"closed", [](QMessageBox& box) { box.close(); }, false},
        {"withdrawn", [](QMessageBox& box) { box.reject(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> answers;
        const QPointer<QMessageBox> box =
            MCPConsentAlert::open(QStringLiteral("export_xmp"), QStringLiteral("Export XMP sidecars"),
                                  nullptr, [&](bool allowed) { answers.push_back(allowed); });
        ASSERT_EQ(shownAlert(), box.data());
        EXPECT_TRUE(answers.empty()); // it returns at once
        c.end(*box);
        EXPECT_EQ(answers, std::vector<bool>{c.allowed});
        EXPECT_TRUE(waitUntil([&] { return box.isNull(); }));
    }
}

TEST_F(ConsentAlert, TheSettingsKeyOpensTheSettingsOverTheAlert)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    std::optional<bool> answer;
    const QPointer<QMessageBox> box =
        MCPConsentAlert::open(QStringLiteral("export_xmp"), QStringLiteral("Export XMP sidecars"), &window,
                              [&](bool allowed) { answer = allowed; });
    // Typed while the alert has the keys, as the window system delivers them.
    box->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(box.data()));
    QTest::keyClick(box->windowHandle(), Qt::Key_Comma);
    EXPECT_TRUE(SettingsController::shared().isOpen());
    EXPECT_FALSE(answer.has_value()); // the question still waits for the user
    ASSERT_FALSE(box.isNull());

    // A sheet opened over the window after the alert takes the keys: its switch is in reach.
    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    auto* field = new QLineEdit(&sheet);
    sheet.open();
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    field->setFocus();
    QTest::keyClick(sheet.windowHandle(), Qt::Key_X);
    EXPECT_EQ(field->text(), QStringLiteral("x"));
}

TEST_F(ConsentAlert, TheWindowsPromptWaitsForTheSettingsSheetAndCanBeTakenBack)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    WindowConsentPrompt prompt(&window);
    std::vector<bool> answers;
    const auto remember = [&](bool allowed) { answers.push_back(allowed); };

    SettingsController::shared().setIsOpen(true);
    prompt.ask(QStringLiteral("export_xmp"), QStringLiteral("Export XMP sidecars"), remember);
    EXPECT_EQ(shownAlert(), nullptr);
    SettingsController::shared().setIsOpen(false);
    ASSERT_NE(shownAlert(), nullptr);
    EXPECT_EQ(shownAlert()->text(), QStringLiteral("Allow the AI agent to run “export_xmp”?"));
    titled(*shownAlert(), QStringLiteral("Allow"))->click();
    EXPECT_EQ(answers, std::vector<bool>{true});

    // Taken back while shown, and while waiting for the sheet: refused both times, never shown.
    prompt.ask(QStringLiteral("export_xmp"), QStringLiteral("Export XMP sidecars"), remember);
    ASSERT_NE(shownAlert(), nullptr);
    prompt.withdraw();
    SettingsController::shared().setIsOpen(true);
    prompt.ask(QStringLiteral("export_xmp"), QStringLiteral("Export XMP sidecars"), remember);
    prompt.withdraw();
    SettingsController::shared().setIsOpen(false);
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(waitUntil([] { return shownAlert() == nullptr; }));
}

} // namespace
} // namespace tarvo
