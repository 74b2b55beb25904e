/*
 * Fills a menu with the actions for one photo. A Builder adds the items in order and decides at
 * build time which are enabled, while each click asks the AssetIDSource again for the photo to act
 * on. The context menu is built once for a single use; the cursor-photo menu is rebuilt each time
 * it is about to show, so its titles, counts and enabled states follow the current selection. Both
 * hold the application state by address, so it must outlive the menus.
 */
#include "Views/PhotoActionsMenu.h"

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/PhotoActionAvailability.h"
#include "State/PhotoFileActions.h"
#include "State/StudioLocator.h"
#include "Views/Symbols.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QPointer>
#include <QUrl>

#include <array>

namespace tarvo::PhotoActionsMenu {

namespace {

using Edit = CullingEditService::Edit;

constexpr int symbolSize = 16;

QString photoMenu(const char* key)
{
    return L10n::tr(QString::fromUtf8(key), "Photo menu");
}

// What the items need when they run; shared by the items of one build, which outlive the builder.
struct Target {
    // A function rather than an ID: it is called once while building and again when a photo item
    // runs, so the two answers can differ.
    AssetIDSource assetID;
    AppState* state;
    OpenURL openURL;
};
using TargetPtr = std::shared_ptr<const Target>;

// Builds the items into one menu, in order, before an anchor.
class Builder {
public:
    // A null anchor appends the items at the end of the menu. Without an openURL function, links
    // go to the desktop's default handler.
    Builder(QMenu& menu, QAction* before, AssetIDSource assetID, AppState& appState, OpenURL openURL)
        : m_menu(menu), m_before(before), m_state(appState),
          m_target(std::make_shared<const Target>(Target{
              std::move(assetID), &appState, openURL ? std::move(openURL) : OpenURL([](const QUrl& url) {
                  QDesktopServices::openUrl(url);
              })}))
    {
    }

    QList<QAction*> build()
    {
        // Taken once, so all items of a build are enabled or disabled by the same answer.
        const PhotoActionAvailability available(m_target->assetID(), m_state);
        const bool photo = available.canActOnTarget;

        edit(photoMenu("Pick (P)"), QStringLiteral("flag.fill"), photo, Edit::forPick(Pick::pick));
        edit(photoMenu("Reject (X)"), QStringLiteral("xmark"), photo, Edit::forPick(Pick::reject));
        edit(photoMenu("Remove Flag (U)"), QStringLiteral("flag.slash"), photo, Edit::forPick(Pick::none));
        separator();

        // A null submenu means the photo cannot be acted on; the disabled entry is already in
        // place and there is nothing to fill.
        if (QMenu* rating = submenu(photoMenu("Rating"), QStringLiteral("star"), photo)) {
            item(*rating, photoMenu("No Stars (0)"), {}, true, editAction(Edit::forRating(0)));
            for (int stars = 1; stars <= 5; ++stars)
                item(*rating, starRowTitle(stars), {}, true, editAction(Edit::forRating(stars)));
        }
        if (QMenu* labels = submenu(photoMenu("Color Label"), QStringLiteral("tag"), photo)) {
            item(*labels, L10n::tr(QStringLiteral("None"), "Photo menu color label clear"), {}, true,
                 editAction(Edit::forLabel(std::nullopt)));
            const std::array<std::pair<const char*, LabelColor>, 5> colours{
                {{"Red (6)", LabelColor::red},
                 {"Yellow (7)", LabelColor::yellow},
                 {"Green (8)", LabelColor::green},
                 {"Blue (9)", LabelColor::blue},
                 {"Purple", LabelColor::purple}}};
            for (const auto& [title, colour] : colours)
                item(*labels, photoMenu(title), {}, true, editAction(Edit::forLabel(colour)));
        }
        separator();

        item(m_menu, photoMenu("Open in Loupe (E)"), QStringLiteral("rectangle"), photo, [t = m_target] {
            const std::optional<QString> id = t->state->photoActionTargetID(t->assetID());
            // The target may have gone since the item was enabled; then the view is left as it is.
            if (!id)
                return;
            // Selecting comes first, so the view changes with this photo already selected.
            t->state->navigation().select(*id);
            t->state->setView(ViewMode::loupe);
        });
        QAction* compare = item(m_menu, photoMenu("Compare Selected (C)"),
                                QStringLiteral("rectangle.split.2x1"), available.canCompareSelection,
                                [t = m_target] { t->state->compareController().enterCompare(); });
        // Explains in the disabled state what is missing, which a greyed title alone does not
        // tell.
        compare->setToolTip(available.canCompareSelection
                                ? photoMenu("Compare the two selected visible photos (C)")
                                : photoMenu("Select exactly two visible photos to compare"));
        studioItems(available);
        separator();

        item(m_menu, photoMenu("Reveal in Finder"), QStringLiteral("magnifyingglass"), photo,
             [t = m_target] { t->state->revealPhotoInFinder(t->assetID()); });
        item(m_menu, photoMenu("Copy File Name"), QStringLiteral("doc"), photo,
             [t = m_target] { t->state->copyPhotoText(t->assetID(), PhotoFileActions::CopyKind::fileName); });
        item(m_menu, photoMenu("Copy Full Path"), QStringLiteral("doc.on.doc"), photo,
             [t = m_target] { t->state->copyPhotoText(t->assetID(), PhotoFileActions::CopyKind::fullPath); });
        return m_added;
    }

private:
    void studioItems(const PhotoActionAvailability& available)
    {
        const QString studio = L10n::photoAppName();
        const QString wand = QStringLiteral("wand.and.stars");
        // Without the editor, one item that opens its product page stands in for the three edit
        // items. It needs no photo, so it stays enabled when the others would not be.
        if (!m_state.veskAvailableCached()) {
            item(m_menu,
                 L10n::trf(QStringLiteral("Discover %@\u2026"), {studio}, "Photo menu when editor missing"),
                 wand, true, [t = m_target] { t->openURL(QUrl(StudioLocator::veskProductURL())); });
            return;
        }
        item(m_menu, L10n::trf(QStringLiteral("Edit in %@"), {studio}, "Photo menu"), wand,
             available.canActOnTarget, [t = m_target] {
                 if (const std::optional<QString> id = t->state->photoActionTargetID(t->assetID()))
                     t->state->studioHandoff().editInStudio(*id);
             });
        // The number in the title is the one at build time; a menu that stays open does not update
        // it.
        item(m_menu,
             L10n::trf(QStringLiteral("Edit Selected in %@ (%lld)"),
                       {studio, m_state.navigation().shownSelectedCount()}, "Photo menu"),
             QStringLiteral("checklist"), available.canEditSelectedInVesk,
             [t = m_target] { t->state->studioHandoff().editSelectedInStudio(); });
        const int shown = int(m_state.displayItems().size()); // tiles: a collapsed burst counts once
        item(m_menu, L10n::trf(QStringLiteral("Edit Shown in %@ (%lld)"), {studio, shown}, "Photo menu"),
             QStringLiteral("square.stack.3d.up.fill"), available.canEditShownInVesk,
             [t = m_target] { t->state->studioHandoff().editShownInStudio(t->assetID()); });
    }

    // The edit is copied into the handler because callers pass temporaries. The photo is looked up
    // when the handler runs, not here.
    std::function<void()> editAction(const Edit& edit)
    {
        return
            [t = m_target, edit] { (void)t->state->culling().performInputCullingEdit(edit, t->assetID()); };
    }

    void edit(const QString& title, const QString& symbol, bool enabled, const Edit& edit)
    {
        item(m_menu, title, symbol, enabled, editAction(edit));
    }

    QIcon icon(const QString& symbol) const
    {
        // The symbol takes the menu's text colour at build time, so a palette change shows at the
        // next build.
        return symbol.isEmpty()
                   ? QIcon()
                   : symbolIcon(symbol, m_menu.palette().color(QPalette::WindowText), symbolSize);
    }

    // Creates the action and records it. `run` must not be empty, as it is called unchecked; a
    // disabled placeholder therefore passes a function that does nothing.
    QAction* item(QMenu& menu, const QString& title, const QString& symbol, bool enabled,
                  std::function<void()> run)
    {
        auto* action = new QAction(icon(symbol), title, &menu);
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, action, [run = std::move(run)] { run(); });
        // The anchor belongs to the main menu only, so submenu items are simply appended to
        // theirs.
        if (&menu == &m_menu)
            m_menu.insertAction(m_before, action);
        else
            menu.addAction(action);
        // Submenu items are recorded too, so the returned list is flat: the Rating entry is
        // followed by its six items, from no stars to five.
        m_added << action;
        return action;
    }

    // A submenu while the photo may be acted on; otherwise a disabled plain item.
    QMenu* submenu(const QString& title, const QString& symbol, bool enabled)
    {
        // The entry stays in place, greyed, so the items below do not move when no photo can be
        // acted on.
        if (!enabled) {
            item(m_menu, title, symbol, false, [] {});
            return nullptr;
        }
        auto* menu = new QMenu(title, &m_menu);
        menu->setIcon(icon(symbol));
        // A submenu is represented in its parent by its own action, which is owned by the submenu
        // and not by the main menu.
        QAction* action = menu->menuAction();
        m_menu.insertAction(m_before, action);
        m_added << action;
        return menu;
    }

    void separator()
    {
        QAction* action = m_menu.insertSeparator(m_before);
        m_added << action;
    }

    QMenu& m_menu;
    QAction* m_before;
    AppState& m_state;
    TargetPtr m_target;
    QList<QAction*> m_added;
};

} // namespace

// For 3 the title is three stars, three spaces and the digit 3.
QString starRowTitle(int stars)
{
    return QString(stars, QChar(0x2605)) + QStringLiteral("   ") + QString::number(stars);
}

QList<QAction*> addItems(QMenu& menu, const AssetIDSource& assetID, AppState& appState, QAction* before,
                         const OpenURL& openURL)
{
    // QMenu hides tooltips by default, and the Compare item's explanation would not be seen. The
    // setting affects the whole menu, including items the caller added.
    menu.setToolTipsVisible(true);
    return Builder(menu, before, assetID, appState, openURL).build();
}

void installCursorPhotoItems(QMenu& menu, AppState& appState, const OpenURL& openURL)
{
    auto cursorPhoto = [&appState]() -> std::optional<QString> {
        if (const std::optional<Asset> selected = appState.selected())
            return selected->id;
        return std::nullopt;
    };
    // Shared by the handler's copies, so each rebuild finds the items of the one before. The
    // guarded pointers become null if an action is deleted elsewhere in the meantime.
    auto items = std::make_shared<QList<QPointer<QAction>>>();
    auto rebuild = [&menu, &appState, cursorPhoto, openURL, items] {
        // The previous build's items go; a submenu takes its own items with it.
        for (const QPointer<QAction>& action : *items) {
            if (!action)
                continue;
            // The parent checks pick out what belongs directly to this menu. An item inside a
            // submenu has that submenu as its parent, so it passes both branches and goes when the
            // submenu is deleted.
            if (QMenu* sub = action->menu(); sub && sub->parent() == &menu) {
                // Removed at once because deleteLater() waits for the event loop; until then the
                // old entry would stand beside the new one.
                menu.removeAction(action);
                sub->deleteLater();
            } else if (action->parent() == &menu) {
                menu.removeAction(action);
                action->deleteLater();
            }
        }
        items->clear();
        // Asked only after the old items are gone, so the anchor is the first of the menu's other
        // items and the photo items land above them. In an empty menu it is null and they are
        // appended.
        QAction* first = menu.actions().value(0);
        for (QAction* action : addItems(menu, cursorPhoto, appState, first, openURL))
            items->append(action);
    };
    // The first build fills the menu before it is ever opened; later openings replace those items.
    rebuild();
    QObject::connect(&menu, &QMenu::aboutToShow, &menu, rebuild);
}

QMenu* contextMenu(const AssetIDSource& assetID, AppState& appState, QWidget* parent, const OpenURL& openURL)
{
    auto* menu = new QMenu(parent);
    // The menu deletes itself once closed, so the caller must not keep the pointer beyond that and
    // needs a new menu for the next opening.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addItems(*menu, assetID, appState, nullptr, openURL);
    return menu;
}

} // namespace tarvo::PhotoActionsMenu
