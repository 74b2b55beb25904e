// Which photos a hand-off to the studio application sends: those the grid shows (the export
// sheet), one photo or the shown selection (the photo menu).

#include "State/StudioHandoff.h"

#include "State/AppState.h"

#include <algorithm>

namespace tarvo {

void StudioHandoff::editShownInStudio(const std::optional<QString>& select)
{
    QStringList files;
    std::optional<QString> selectedFile;
    for (const DisplayItem& item : m_state.displayItems()) {
        const Asset& asset = item.asset();
        if (asset.status == AssetStatus::error)
            continue;
        files << asset.url;
        if (select && asset.id == *select && !selectedFile)
            selectedFile = asset.url;
    }
    if (!selectedFile && !files.isEmpty())
        selectedFile = files.first();
    send(files, selectedFile);
}

// The photo's file, selected, when the photo is in the folder.
void StudioHandoff::editInStudio(const QString& id)
{
    const QList<Asset>& assets = m_state.assets();
    const auto asset =
        std::find_if(assets.cbegin(), assets.cend(), [&id](const Asset& a) { return a.id == id; });
    if (asset == assets.cend())
        return;
    send({asset->url}, asset->url);
}

// The selected photos that have tiles, in display order, errors left out; the cursor photo is
// the one selected when it is among them.
void StudioHandoff::editSelectedInStudio()
{
    const std::optional<Asset> cursor = m_state.selected();
    QStringList files;
    std::optional<QString> selectedFile;
    for (const DisplayItem& item : m_state.displayItems()) {
        const Asset& asset = item.asset();
        if (!m_state.selectedIDs().contains(asset.id) || asset.status == AssetStatus::error)
            continue;
        files << asset.url;
        if (cursor && asset.id == cursor->id)
            selectedFile = asset.url;
    }
    if (files.isEmpty())
        return;
    send(files, selectedFile);
}

} // namespace tarvo
