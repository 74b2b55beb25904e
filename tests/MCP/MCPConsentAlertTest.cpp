// The alert a destructive agent call puts to the user: its texts, Allow first and default, and
// every ending but Allow a refusal.

#include "MCPTestSupport.h"

#include "Views/MCPConsentAlert.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <thread>

namespace tarvo {
namespace {

// Ends the next modal alert with `end` once it is up.
void whenAlertShows(const std::function<void(QMessageBox&)>& end)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, end] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            poll->deleteLater();
            poll->stop();
            end(*box);
        }
    });
    poll->start(10);
}

QAbstractButton* titled(QMessageBox& box, const QString& title)
{
    for (QAbstractButton* button : box.buttons())
        if (button->text() == title)
            return button;
    return nullptr;
}

TEST(ConsentAlert, AsksWithTheToolAndTheCallsDetailAllowFirstAndDefault)
{
    const auto box =
        MCPConsentAlert::make(QStringLiteral("export_xmp"), QStringLiteral("Export XMP sidecars"), nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Allow the AI agent to run “export_xmp”?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Export XMP sidecars"));
    ASSERT_NE(titled(*box, QStringLiteral("Allow")), nullptr);
    ASSERT_NE(titled(*box, QStringLiteral("Deny")), nullptr);
    EXPECT_EQ(box->defaultButton(), titled(*box, QStringLiteral("Allow")));
}

TEST(ConsentAlert, OnlyAllowAllows)
{
    struct Case {
        const char* name;
        std::function<void(QMessageBox&)> end;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"Allow", [](QMessageBox& box) { titled(box, QStringLiteral("Allow"))->click(); }, true},
        {"Deny", [](QMessageBox& box) { titled(box, QStringLiteral("Deny"))->click(); }, false},
        {"Escape", [](QMessageBox& box) { box.reject(); }, false},
        {"closed", [](QMessageBox& box) { box.close(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        whenAlertShows(c.end);
        EXPECT_EQ(MCPConsentAlert::ask(QStringLiteral("export_xmp"), QStringLiteral("Export XMP sidecars"),
                                       nullptr),
                  c.allowed);
    }
}

TEST(ConsentAlert, AWithdrawnQuestionClosesUnansweredWhicheverThreadWithdrawsIt)
{
    std::stop_source withdrawn;
    whenAlertShows([&](QMessageBox&) { std::thread([&] { withdrawn.request_stop(); }).join(); });
    EXPECT_FALSE(MCPConsentAlert::ask(QStringLiteral("export_xmp"), QStringLiteral("Export XMP sidecars"),
                                      nullptr, withdrawn.get_token()));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Withdrawn before it is asked, it is never shown: an alert that did show would be allowed.
    QTimer allowIfShown;
    QObject::connect(&allowIfShown, &QTimer::timeout, &allowIfShown, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            titled(*box, QStringLiteral("Allow"))->click();
    });
    allowIfShown.start(10);
    EXPECT_FALSE(MCPConsentAlert::ask(QStringLiteral("export_xmp"), QStringLiteral("Export XMP sidecars"),
                                      nullptr, withdrawn.get_token()));
}

} // namespace
} // namespace tarvo
