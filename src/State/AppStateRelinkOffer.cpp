// The answers to a whole-folder relink offer that the window's banner gives.

#include "State/AppState.h"

namespace tarvo {

bool AppState::isRelinkOfferActionable() const
{
    return relinkOffer_.has_value() && database_ != nullptr && !persistenceWriteFailed_;
}

void AppState::dismissRelinkOffer()
{
    setRelinkOffer(std::nullopt);
}

void AppState::confirmRelinkOffer()
{
    if (!isRelinkOfferActionable() || !folder_)
        return;
    confirmedRelinkOffer = relinkOffer_;
    open(*folder_); // the open takes the confirmed offer over
}

} // namespace tarvo
