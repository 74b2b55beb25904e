#pragma once
// The relink banner and the manual relink sheet. The banner answers a whole-folder relink offer:
// a confirmed offer is kept for the open that follows, which takes it over and applies it. The
// sheet observes a file the user chose twice and compares it with every inactive catalogue photo,
// and a single exact match can be relinked to it; it also shows why relinking is paused and lets
// the user resume it.
//
// The observations, the search (the whole catalogue, with a look at each photo's old location)
// and the relink itself run on a worker; their answers come back to the GUI thread with the
// sheet's generation and are dropped once the sheet was emptied or another file chosen. A relink
// also looks at the generation on its worker right before it writes, so that emptying the sheet
// while the file is being observed stops it before it touches the catalogue.
//
// Everything it shows is published through the central state's properties. GUI thread only.

#include "Identity/IdentityLocatorProvider.h"
#include "State/InactiveRelinkWork.h"
#include "Store/IdentityTypes.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace tarvo {

class AppState;

class RelinkController final {
public:
    // `identityCapture` is how a chosen file's evidence and volumes are read.
    RelinkController(AppState& state, IdentityLocatorProvider::Options identityCapture);
    RelinkController(const RelinkController&) = delete;
    RelinkController& operator=(const RelinkController&) = delete;

    // ------------------------ the whole-folder relink offer's banner
    bool isRelinkOfferActionable() const;
    void dismissRelinkOffer();
    void confirmRelinkOffer();
    // The offer the next open takes over.
    const std::optional<IdentityRelinkOffer>& confirmedRelinkOffer() const { return confirmedOffer_; }
    void setConfirmedRelinkOffer(std::optional<IdentityRelinkOffer> offer)
    {
        confirmedOffer_ = std::move(offer);
    }
    std::optional<IdentityRelinkOffer> takeConfirmedRelinkOffer()
    {
        return std::exchange(confirmedOffer_, {});
    }

    // ------------------------ the manual relink sheet
    void inspectInactiveRelinkFile(const QString& url);
    void confirmInactiveRelink();
    void resetInactiveRelink();
    std::uint64_t inactiveRelinkGeneration() const { return work_.generation->current(); }
    void publishInactiveRelinkInspection(InactiveRelinkInspection result);
    void publishInactiveRelinkConfirmation(InactiveRelinkConfirmation result);
    void refreshIdentityChecksPause();
    void resetIdentityChecks();

private:
    std::optional<QString> replacementRefusal(const IdentityInactiveRelink::Search& search) const;

    AppState& state_;
    const IdentityLocatorProvider::Options identityCapture_;
    std::optional<IdentityRelinkOffer> confirmedOffer_;
    // Last, so that its workers are waited for before anything else goes.
    InactiveRelinkWork work_;
};

} // namespace tarvo
