// The export sheet's hand-off to the studio application: the photos the grid shows. The hand-off
// itself, its launch queue and its feedback are StudioHandoff's.

#include "State/AppState.h"

#include <QPointer>
#include <QUuid>

namespace tarvo {

void AppState::editShownInStudio(const std::optional<QString>& select)
{
    QStringList files;
    std::optional<QString> selectedFile;
    for (const DisplayItem& item : displayItems()) {
        const Asset& asset = item.asset();
        if (asset.status == AssetStatus::error)
            continue;
        files << asset.url;
        if (select && asset.id == *select && !selectedFile)
            selectedFile = asset.url;
    }
    if (!selectedFile && !files.isEmpty())
        selectedFile = files.first();
    studioHandoff_.send(files, selectedFile);
}

} // namespace tarvo
