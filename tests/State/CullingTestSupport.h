#pragma once
// A central state over a small shoot of named photos, for the navigation, compare, scene,
// prefetch and culling-edit tests. Photos are given by name ("a", "b" ...); the id is the name.

#include "Indexer/InteractionMonitor.h"
#include "OrderTestSupport.h"
#include "State/AppState.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tarvo::test {

class CullingFixture {
public:
    // Without a catalogue unless one is given; the order is computed at once and the cursor put
    // on the first photo.
    std::unique_ptr<AppState> make(const QList<Asset>& assets, std::shared_ptr<Database> database = nullptr,
                                   const std::optional<QString>& folder = std::nullopt)
    {
        auto defaults =
            std::make_shared<QSettings>(dir.filePath(QStringLiteral("Tarvo.conf")), QSettings::IniFormat);
        auto state =
            test::AppStateHarness::make(monitor, {.database = std::move(database), .defaults = defaults});
        state->showPhotos(assets, folder, true);
        return state;
    }

    static QList<Asset> photos(const QStringList& names)
    {
        QList<Asset> assets;
        for (const QString& name : names)
            assets.append(photo(name));
        return assets;
    }

    // p0 ... p<n-1> (natural order), each undecided.
    static QList<Asset> shoot(int count)
    {
        QStringList names;
        for (int i = 0; i < count; ++i)
            names.append(QStringLiteral("p%1").arg(i));
        return photos(names);
    }

    // Stacks the burst `id` of these frames (the keeper represents it).
    static void stack(AppState& state, const QList<BurstGroup>& groups)
    {
        state.setGroups(groups);
        state.setStackBursts(true);
        state.invalidateDisplayItems();
    }

    static QString cursorID(const AppState& state)
    {
        const std::optional<Asset> cursor = state.selected();
        return cursor ? cursor->id : QString();
    }

    static QStringList sorted(const QSet<QString>& ids)
    {
        QStringList list(ids.cbegin(), ids.cend());
        list.sort();
        return list;
    }

    QTemporaryDir dir;
    InteractionMonitor monitor;
};

} // namespace tarvo::test
