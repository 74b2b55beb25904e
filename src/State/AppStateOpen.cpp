// Opening a folder as the shoot: everything of the previous folder ends at once, and a new
// folder session shows the photos the catalogue already knows, scans and merges the folder and
// publishes the outcome (FolderSession).

#include "State/AppState.h"

#include "Platform/PerfSignpost.h"

namespace tarvo {

void AppState::open(const QString& url)
{
    PerfSignpost::Scope signpost("warm-open.open");
    std::optional<IdentityRelinkOffer> confirmedOffer = relinkController_.takeConfirmedRelinkOffer();

    flushResumeWrite();
    startFolderSession(url);
    session_->open(url, std::move(confirmedOffer));
}

} // namespace tarvo
