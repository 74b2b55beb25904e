// The photo menu's hand-offs to the studio application: one photo, or the shown selection.

#include "State/AppState.h"

#include <algorithm>

namespace tarvo {

// The photo's file, selected, when the photo is in the folder.
void AppState::editInStudio(const QString& id)
{
    const auto asset =
        std::find_if(assets_.cbegin(), assets_.cend(), [&id](const Asset& a) { return a.id == id; });
    if (asset == assets_.cend())
        return;
    studioHandoff_.send({asset->url}, asset->url);
}

// The selected photos that have tiles, in display order, errors left out; the cursor photo is
// the one selected when it is among them.
void AppState::editSelectedInStudio()
{
    const std::optional<Asset> cursor = selected();
    QStringList files;
    std::optional<QString> selectedFile;
    for (const DisplayItem& item : displayItems()) {
        const Asset& asset = item.asset();
        if (!selectedIDs_.contains(asset.id) || asset.status == AssetStatus::error)
            continue;
        files << asset.url;
        if (cursor && asset.id == cursor->id)
            selectedFile = asset.url;
    }
    if (files.isEmpty())
        return;
    studioHandoff_.send(files, selectedFile);
}

} // namespace tarvo
