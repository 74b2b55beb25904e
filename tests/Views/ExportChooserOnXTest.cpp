// The copy chooser on a real X display, where no portal runs and Qt's own folder dialog, kept for
// the life of the process, serves every time: a destination typed into its name field and taken
// with Return, and then another taken with Copy Here, is each time the folder the photos are copied
// into, and the finished sheet names it.
//
// The test process shows nothing on a display itself (the tests run offscreen): it starts a display
// of its own and runs this test again there, in a process of its own, on the real X platform.

#include "Views/ExportView.h"

#include "../Export/ExportRunTestSupport.h"
#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "State/ExportController.h"
#include "Views/OpenFolderPanel.h"
#include "Views/WindowStyling.h"
#include "support/AppStateHarness.h"
#include "support/TestDisplay.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

namespace tarvo {
namespace {

constexpr char onDisplayRole[] = "TARVO_TEST_COPY_CHOOSER_ON_X";

// Runs xdotool on the display without holding the GUI thread, whose dialog loop must go on taking
// the keys it types; then calls `then`.
int toolsRunning = 0;

void xdotool(const QStringList& arguments, std::function<void()> then = {})
{
    auto* tool = new QProcess(QCoreApplication::instance());
    ++toolsRunning;
    QObject::connect(tool, &QProcess::finished, tool, [tool, then = std::move(then)] {
        --toolsRunning;
        tool->deleteLater();
        if (then)
            then();
    });
    tool->start(QStringLiteral("xdotool"), arguments);
}

// Calls `act` once `ready` holds, looking every 20 ms while the dialog's loop runs.
void when(std::function<bool()> ready, std::function<void()> act)
{
    auto* look = new QTimer(QCoreApplication::instance());
    look->setInterval(20);
    QObject::connect(look, &QTimer::timeout, look, [look, ready = std::move(ready), act = std::move(act)] {
        if (!ready())
            return;
        look->stop();
        look->deleteLater();
        act();
    });
    look->start();
}

QFileDialog* shownPanel()
{
    auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    return panel && panel->windowHandle() && panel->windowHandle()->isExposed() ? panel : nullptr;
}

enum class Confirm { returnKey, completionThenReturn, copyHereButton };

// What the photographer does in the dialog: types `destination` into its name field (or its start,
// then takes the name the completion list offers), then confirms it. Clicking Copy Here while the
// completion list is up first closes the list, as a click beside any popup does; the photographer
// then clicks again.
void typeAndConfirm(QFileDialog& panel, const QString& destination, Confirm confirm)
{
    auto* name = panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const auto pressReturn = [] { xdotool({QStringLiteral("key"), QStringLiteral("Return")}); };
    const auto confirmTyped = [&panel, name, destination, confirm, pressReturn] {
        switch (confirm) {
        case Confirm::returnKey:
            pressReturn();
            return;
        case Confirm::completionThenReturn: {
            const auto listUp = [] { return QApplication::activePopupWidget() != nullptr; };
            // The completion's Return takes the name; another one confirms it, unless that one did.
            const auto taken = [&panel, name, destination] {
                return !panel.isVisible() || (name->text().endsWith(destination.section(u'/', -2)) &&
                                              !QApplication::activePopupWidget());
            };
            when(listUp, [&panel, taken, pressReturn] {
                xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")},
                        [&panel, taken, pressReturn] {
                            when(taken, [&panel, pressReturn] {
                                if (panel.isVisible())
                                    pressReturn();
                            });
                        });
            });
            return;
        }
        case Confirm::copyHereButton: {
            QAbstractButton* copyHere = panel.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
            const QPoint centre = copyHere->mapToGlobal(copyHere->rect().center());
            xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                     QStringLiteral("click"), QStringLiteral("1")},
                    [&panel] {
                        when([&panel] { return !panel.isVisible() || !QApplication::activePopupWidget(); },
                             [&panel] {
                                 // The pointer is on the button already.
                                 if (panel.isVisible())
                                     xdotool({QStringLiteral("click"), QStringLiteral("1")});
                             });
                    });
            return;
        }
        }
    };
    const QString typed = confirm == Confirm::completionThenReturn ? destination.chopped(3) : destination;
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(panel.winId())},
            [typed, confirmTyped] {
                xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), typed},
                        confirmTyped);
            });
}

void copyIntoTypedFolders()
{
    WindowStyling::styleApplication(*qApp);
    useFileChooserBusForTesting(QDBusConnection(QStringLiteral("tarvo-no-bus")));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString shoot = dir.filePath(QStringLiteral("Shoot"));
    QList<Asset> assets;
    for (const char* name : {"IMG_0001.CR3", "IMG_0002.CR3"}) {
        const QString path = shoot + u'/' + QLatin1String(name);
        ASSERT_TRUE(test::writeFile(path, QByteArray(4000 + assets.size(), 'r')));
        assets << test::photo(path, 3);
    }
    InteractionMonitor monitor;
    auto state = test::AppStateHarness::make(monitor, {.withCatalogue = false});
    state->showPhotos(assets, shoot);
    QWidget window;
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30'000));

    const struct {
        Confirm confirm;
        const char* folder;
    } rounds[] = {{Confirm::returnKey, "Drive A/Keepers"},
                  {Confirm::completionThenReturn, "Drive B/Keepers"},
                  {Confirm::copyHereButton, "Drive C/Keepers"}};
    for (const auto& round : rounds) {
        const QString destination = dir.filePath(QLatin1String(round.folder));
        SCOPED_TRACE(destination.toStdString());
        ASSERT_TRUE(QDir().mkpath(destination));
        // The sheet as the window presents it, with the chooser it has in the application.
        ExportController::shared().setIsOpen(true);
        auto* sheet = new QDialog(&window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        auto* layout = new QVBoxLayout(sheet);
        auto* view = new ExportView(*state, ExportController::shared(), sheet);
        layout->addWidget(view);
        QObject::connect(&ExportController::shared(), &ExportController::isOpenChanged, sheet,
                         [sheet](bool open) {
                             if (!open)
                                 sheet->close();
                         });
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, 30'000));

        when([] { return shownPanel() != nullptr; },
             [&] { typeAndConfirm(*shownPanel(), destination, round.confirm); });
        view->findChild<QPushButton*>(QStringLiteral("copyButton"))->click();
        ASSERT_TRUE(test::waitUntil([&] { return view->phase() == ExportView::Phase::done; }, 120'000))
            << "no copy ran";
        EXPECT_EQ(test::folderNames(destination),
                  (QStringList{"Copy-Selects-Receipt.md", "IMG_0001.CR3", "IMG_0002.CR3"}));
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Copy-Selects-Receipt.md"))))
            << "the copy went to the chooser's start folder";
        auto* named = view->findChild<QLabel*>(QStringLiteral("copyDestination"));
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(named->text().remove(QChar(0x200B)), "Destination: " + destination);
        ExportController::shared().setIsOpen(false);
        ASSERT_TRUE(test::waitUntil([] { return toolsRunning == 0; }, 30'000)) << "xdotool did not end";
        ASSERT_TRUE(test::deliverPostedEvents());
    }
}

TEST(CopyChooserOnX, EachTypedDestinationIsTheFolderCopiedTo)
{
    if (qEnvironmentVariableIsSet(onDisplayRole)) {
        copyIntoTypedFolders();
        return;
    }
    if (const auto missing = test::TestDisplay::unavailable(
            {QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("openbox")}))
        GTEST_SKIP() << missing->toStdString();
    for (const bool withWindowManager : {true, false}) {
        SCOPED_TRACE(withWindowManager ? "under openbox" : "on bare X");
        test::TestDisplay display;
        ASSERT_TRUE(display.start()) << "no display of the test's own could be started";
        if (withWindowManager) {
            ASSERT_TRUE(display.startWindowManager());
        }
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const test::TestDisplay::TestRun run =
            display.runTestOnDisplay(QStringLiteral("CopyChooserOnX.EachTypedDestinationIsTheFolderCopiedTo"),
                                     QString::fromLatin1(onDisplayRole), home.path());
        EXPECT_TRUE(run.passed) << run.output.toStdString();
    }
}

} // namespace
} // namespace tarvo
