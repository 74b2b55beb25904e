#pragma once
// The binding tables in the running application: each row starts the window from one of its
// starting points (the grid, the loupe with its photo on screen, compare of two photos) in an
// application of its own, presses its keys and checks what must hold after them.

#include "KeyboardInTheAppSupport.h"

#include "Model/Asset.h"
#include "State/CompareState.h"
#include "State/LoupeCommand.h"
#include "State/LoupeZoomState.h"
#include "State/NotificationCenter.h"
#include "Views/CompareView.h"
#include "Views/Loupe/ZoomableImageView.h"
#include "Views/LoupeOverlayModel.h"
#include "Views/LoupeView.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <ostream>
#include <string>

namespace tarvo::test {

class KeyboardBindingTable;

// One row of a binding table: the state it starts from, the keys, what must hold after them, and
// the decisions the catalogue holds afterwards (every photo not named has none).
struct BindingRow {
    struct Stored {
        int index;
        std::int64_t rating;
        Pick pick;
    };
    const char* row;
    std::function<void(KeyboardBindingTable&)> arrange;
    std::function<void(KeyboardBindingTable&)> press;
    std::function<void(KeyboardBindingTable&)> holds;
    QList<Stored> stored{};
};

// The row's words in the test runner's reports.
void PrintTo(const BindingRow& row, std::ostream* out);

// A row's name as the test runner accepts it: its words run together, the keys it names spelt out.
std::string bindingRowName(const ::testing::TestParamInfo<BindingRow>& info);

// The press of one key, as a row's step.
template <typename Key>
std::function<void(KeyboardBindingTable&)> key(Key k, Qt::KeyboardModifiers modifiers = {});
// Two glyphs one after the other.
std::function<void(KeyboardBindingTable&)> twice(char first, char second);

class KeyboardBindingTable : public KeyboardInTheApp, public ::testing::WithParamInterface<BindingRow> {
public:
    using K = LoupeCommand::Kind;
    static constexpr auto left = CompareState::Pane::left;
    static constexpr auto right = CompareState::Pane::right;
    static constexpr Qt::KeyboardModifiers shift = Qt::ShiftModifier;

    void SetUp() override;
    // Runs the row the test was made for.
    void runRow();

    // The starting points.
    void grid(int cursorIndex);
    void loupe(int cursorIndex);
    void compare(int left, int right);
    void compareAtActualPixels();
    void compareWithARelinkOffer();

    void lastPosted(const LoupeCommand& command);
    void nothingPosted();
    LoupeView* loupeView();
    double magnification();
    double fit();
    // How far the loupe is zoomed, as a multiple of its fit: the full image that replaces the
    // preview keeps the photo's size on screen, so this stays what the keys made it. Zoom
    // animations end before the next key, which starts from where the last one ended.
    double ratio();
    void settlesAt(double target);
    // Actual pixels: of the preview shown when the key was pressed, or of the full image.
    void settlesZoomedIn();
    CompareView* compareView();
    double activeFactor();
    void pane(const char* side, int index);
    void isActive(CompareState::Pane active);
    void inView(ViewMode view);
    void remember();
    void histogramThenClipping();
    void histogramAndClippingPosted();

    // The photos in the order the folder opened in, whatever a row's search leaves shown.
    QStringList photoIDs;
    QList<LoupeCommand> posted;
    QObject observer;
    bool info = false;
    bool advance = false;
};

template <typename Key> std::function<void(KeyboardBindingTable&)> key(Key k, Qt::KeyboardModifiers modifiers)
{
    return [k, modifiers](KeyboardBindingTable& t) { t.press(k, modifiers); };
}

} // namespace tarvo::test
