/*
 * Runs one table row per test against the live window. SetUp settles the window and starts
 * recording loupe commands; runRow then calls the row's arrange, press and holds in that order and
 * compares the ratings and picks of six photos with what the row declares. The loupe and compare
 * starting points build on grid, which first undoes compare, search and view, and all three finish
 * by clearing the recorded commands, so set-up noise does not reach the checks. The loupe readers
 * dereference the view unchecked, so loupe has to come before them.
 */
#include "KeyboardBindingTable.h"

#include "State/SearchQuery.h"
#include "Store/IdentityTypes.h"

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

namespace tarvo::test {

// Tokens are cut at spaces, commas and colons, and each word gets a capital: "+ and =, loupe"
// becomes PlusAndEqualsLoupe. Names within a suite must be unique, so two rows may not differ in
// dropped punctuation alone.
std::string bindingRowName(const ::testing::TestParamInfo<BindingRow>& info)
{
    // A key named by a token of its own ("+ and =") is spelt out; any other punctuation only
    // separates words.
    auto spelt = [](std::string_view token) -> std::string_view {
        static const std::pair<std::string_view, std::string_view> names[] = {
            {"+", "Plus"},       {"=", "Equals"},      {"-", "Minus"},
            {"_", "Underscore"}, {"[", "OpenBracket"}, {"]", "CloseBracket"}};
        for (const auto& [glyph, name] : names)
            if (token == glyph)
                return name;
        return {};
    };
    std::string name;
    const std::string_view row = info.param.row;
    std::size_t at = 0;
    while (at < row.size()) {
        const std::size_t end = std::min(row.find_first_of(" ,:", at), row.size());
        const std::string_view token = row.substr(at, end - at);
        // Steps over the separator. A comma followed by a space yields an empty token, which adds
        // nothing; after the last token this passes the row's size and ends the loop.
        at = end + 1;
        if (const std::string_view word = spelt(token); !word.empty()) {
            name += word;
            continue;
        }
        bool startOfWord = true;
        for (char c : token) {
            if (c == '\'')
                continue; // "scene's" is one word
            // The cast is needed because isalnum is undefined for negative char values. In
            // "shift-h" the hyphen starts a new word, giving ShiftH.
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                startOfWord = true;
                continue;
            }
            name += startOfWord ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            startOfWord = false;
        }
    }
    return name;
}

void PrintTo(const BindingRow& row, std::ostream* out)
{
    *out << row.row;
}

std::function<void(KeyboardBindingTable&)> twice(char first, char second)
{
    return [first, second](KeyboardBindingTable& t) {
        t.press(first);
        t.press(second);
    };
}

void KeyboardBindingTable::SetUp()
{
    KeyboardInTheApp::SetUp();
    // A fatal failure or skip in the base only returns from the base's SetUp, so it has to be
    // asked for here before the window is used.
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_TRUE(narrowWindow()) << "columns: " << state().gridColumnCount();
    // The scenes come from the capture times the indexer reads.
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(state().assets().cbegin(), state().assets().cend(),
                               [](const Asset& asset) { return asset.captureTime.has_value(); });
        },
        keyboardWaitMs));
    NotificationCenter::shared().observe(LoupeCommand::notificationName(), &observer,
                                         [this](const QVariantMap& info) {
                                             if (auto command = LoupeCommand::from(info))
                                                 posted << *command;
                                         });
    for (int i = 0; i < 6; ++i)
        photoIDs << id(i);
}

void KeyboardBindingTable::runRow()
{
    const BindingRow& row = GetParam();
    SCOPED_TRACE(row.row);
    row.arrange(*this);
    // An ASSERT inside arrange leaves only that function; without this check the keys would go to
    // a window in the wrong state.
    if (HasFatalFailure())
        return;
    row.press(*this);
    row.holds(*this);

    // What the keys decided is in the catalogue, and nothing else: keys passed, the menus'
    // strokes and the moves change no photo's decision.
    const QHash<QString, Asset> catalogue = stored();
    for (int i = 0; i < 6; ++i) {
        const auto named = std::find_if(row.stored.cbegin(), row.stored.cend(),
                                        [i](const BindingRow::Stored& s) { return s.index == i; });
        // A photo the row leaves out is expected at rating 0 with no pick. With {3, 0, Pick::pick}
        // photo 3 must be picked and the other five untouched.
        const BindingRow::Stored expected =
            named != row.stored.cend() ? *named : BindingRow::Stored{i, 0, Pick::none};
        EXPECT_EQ(catalogue.value(photoIDs[i]).rating, expected.rating) << i;
        EXPECT_EQ(catalogue.value(photoIDs[i]).pick, expected.pick) << i;
    }
}

void KeyboardBindingTable::grid(int cursorIndex)
{
    state().compareController().exitCompare();
    state().setIsSearchPresented(false);
    state().setSearchQuery(SearchQuery::empty());
    state().setView(ViewMode::grid);
    // Selected only after the search is emptied, so that a filter left by an earlier step cannot
    // hide the photo.
    state().navigation().select(id(cursorIndex));
    // The views left behind go now, as the running event loop would have them go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    posted.clear();
}

LoupeView* KeyboardBindingTable::loupeView()
{
    return qobject_cast<LoupeView*>(root().layer(RootView::Layer::loupe));
}

double KeyboardBindingTable::magnification()
{
    return loupeView()->canvas()->coordinator().document().magnification();
}

double KeyboardBindingTable::fit()
{
    // Reads 0 while the fit is not known yet, which is why loupe waits for a value above 0 before
    // it compares or divides by it.
    return loupeView()->canvas()->coordinator().fitMagnification().value_or(0);
}

void KeyboardBindingTable::loupe(int cursorIndex)
{
    grid(cursorIndex);
    state().setView(ViewMode::loupe);
    ASSERT_TRUE(waitUntil(
        [&] { return loupeView() && fit() > 0 && std::abs(magnification() - fit()) < 1e-6; }, keyboardWaitMs))
        << "the loupe shows its photo at fit";
    // Magnification 1 must lie above the fit for zooming in to be visible: at a fit of 0.5, ratio
    // then reads 2.
    ASSERT_LT(fit(), 1) << "the photo is larger than the window";
    posted.clear();
}

void KeyboardBindingTable::compare(int left, int right)
{
    grid(left);
    state().setSelectedIDs({id(left), id(right)});
    // enterCompare is given no photos, so the pair has to be selected before this call.
    state().compareController().enterCompare();
    ASSERT_TRUE(state().compare());
    ASSERT_TRUE(root().layer(RootView::Layer::compare));
    posted.clear();
}

void KeyboardBindingTable::compareAtActualPixels()
{
    compare(0, 5);
    press('z');
}

void KeyboardBindingTable::compareWithARelinkOffer()
{
    compare(0, 5);
    state().setRelinkOffer(IdentityRelinkOffer{QStringLiteral("/old"), folder, {}, {}});
}

void KeyboardBindingTable::lastPosted(const LoupeCommand& command)
{
    EXPECT_FALSE(posted.isEmpty());
    // The expectation above does not stop the test, and last() must not be called on an empty
    // list.
    if (!posted.isEmpty()) {
        EXPECT_EQ(posted.last(), command);
    }
}

void KeyboardBindingTable::nothingPosted()
{
    EXPECT_TRUE(posted.isEmpty());
}

double KeyboardBindingTable::ratio()
{
    return magnification() / fit();
}

void KeyboardBindingTable::settlesAt(double target)
{
    // Polls because the zoom is animated, and allows a tiny difference for rounding in the
    // repeated multiplications.
    EXPECT_TRUE(waitUntil([&] { return std::abs(ratio() - target) < 1e-6; }))
        << ratio() << " times the fit instead of " << target;
}

void KeyboardBindingTable::settlesZoomedIn()
{
    EXPECT_TRUE(waitUntil([&] {
        return loupeView()->canvas()->coordinator().showsFullImage() && ratio() > 1.5;
    })) << ratio()
        << " times the fit";
}

CompareView* KeyboardBindingTable::compareView()
{
    return qobject_cast<CompareView*>(root().layer(RootView::Layer::compare));
}

double KeyboardBindingTable::activeFactor()
{
    // Falls back to the left pane when no comparison is open.
    const bool onRight = state().compare() && state().compare()->active == CompareState::Pane::right;
    return CompareZoomState::shared().zoom(onRight ? ComparePane::right : ComparePane::left).factor;
}

void KeyboardBindingTable::pane(const char* side, int index)
{
    ASSERT_TRUE(state().compare());
    // Compared as text, not by pointer; anything other than "left" reads the right pane.
    EXPECT_EQ(std::string_view(side) == "left" ? state().compare()->leftID : state().compare()->rightID,
              id(index));
}

void KeyboardBindingTable::isActive(CompareState::Pane active)
{
    ASSERT_TRUE(state().compare());
    EXPECT_EQ(state().compare()->active, active);
}

void KeyboardBindingTable::inView(ViewMode view)
{
    EXPECT_FALSE(state().compare());
    EXPECT_EQ(state().view(), view);
}

void KeyboardBindingTable::remember()
{
    info = state().showInfo();
    advance = state().autoAdvance();
}

void KeyboardBindingTable::histogramThenClipping()
{
    press('h');
    press('h', shift);
}

void KeyboardBindingTable::histogramAndClippingPosted()
{
    // The whole list is compared, so a swapped order or an extra command fails too.
    EXPECT_EQ(posted, (QList{LoupeCommand::of(K::toggleHistogram), LoupeCommand::of(K::toggleClipping)}));
}

} // namespace tarvo::test
