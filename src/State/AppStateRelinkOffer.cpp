// The answers to a whole-folder relink offer that the window's banner gives.

#include "State/AppState.h"

namespace tarvo {

// An offer is pending, the catalogue is open and no decision write has failed.
bool AppState::isRelinkOfferActionable() const
{
    return relinkOffer_.has_value() && database_ != nullptr && !persistenceWriteFailed_;
}

// Forgets the pending offer.
void AppState::dismissRelinkOffer()
{
    setRelinkOffer(std::nullopt);
}

// When actionable and a folder is open: keeps the offer as the confirmed one and opens the
// folder again, which takes the offer over and applies it.
void AppState::confirmRelinkOffer()
{
    if (!isRelinkOfferActionable() || !folder_)
        return;
    confirmedRelinkOffer = relinkOffer_;
    open(*folder_); // the open takes the confirmed offer over
}

} // namespace tarvo
