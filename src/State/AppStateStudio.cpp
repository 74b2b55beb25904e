// The studio hand-off as far as the export sheet needs it. Finding the studio application and
// handing files to it come with the hand-off itself; until then nothing is found, so the sheet
// offers the product page instead.

#include "State/AppState.h"

namespace tarvo {

void AppState::editShownInStudio(const std::optional<QString>& select)
{
    QStringList files;
    std::optional<QString> selectedFile;
    for (const DisplayItem& item : displayItems()) {
        const Asset& asset = item.asset;
        if (asset.status == AssetStatus::error)
            continue;
        files << asset.url;
        if (select && asset.id == *select)
            selectedFile = asset.url;
    }
    if (!selectedFile && !files.isEmpty())
        selectedFile = files.first();
    sendToStudio(files, selectedFile);
}

void AppState::sendToStudio(const QStringList& files, const std::optional<QString>& select)
{
    // The hand-off protocol is not part of this build; veskAvailable() is false, so no view
    // offers the hand-off and nothing reaches here.
    Q_UNUSED(files);
    Q_UNUSED(select);
}

QString AppState::veskProductURL()
{
    return QStringLiteral("https://quaro.app/photo");
}

} // namespace tarvo
