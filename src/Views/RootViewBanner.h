#pragma once
// The one banner across the top of the window, first match wins: the catalogue could not be
// opened, a decision write failed, a whole-folder relink waits for confirmation, opening the
// current folder met a problem, or decisions of photos missing from the folder wait while their
// files are in it again as new photos. Red with white text for the persistence and open problems,
// orange with dark text for the offer and the waiting decisions.

#include "Store/IdentityTypes.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace tarvo {

struct RootBannerChoice {
    enum class Kind { none, databaseUnavailable, writeFailed, relinkOffer, openError, missingPhotoDecisions };
    Kind kind = Kind::none;
    QString text;                // the red banners' text, already localised where it must be
    std::int64_t movedCount = 0; // the relink banner's number of moves, or the photos whose decisions wait
    bool operator==(const RootBannerChoice&) const = default;

    static RootBannerChoice choose(bool hasDatabase, bool persistenceWriteFailed,
                                   const std::optional<IdentityRelinkOffer>& relinkOffer, bool folderOpen,
                                   const std::optional<QString>& openError,
                                   std::int64_t missingPhotoDecisions = 0);
};

// The red banner: a warning symbol and `text`, centred, white on red.
QWidget* makePersistenceBanner(const QString& text, QWidget* parent = nullptr);
// The orange banner of a relink offer with Cancel (Escape) and Relink (Return).
QWidget* makeRelinkBanner(std::int64_t movedCount, std::function<void()> onCancel,
                          std::function<void()> onRelink, QWidget* parent = nullptr);
// The orange banner of decisions that wait on `count` missing photos, with Dismiss and a button
// that opens the relink sheet; it leaves the window's keys to the culling.
QWidget* makeMissingPhotoDecisionsBanner(std::int64_t count, std::function<void()> onDismiss,
                                         std::function<void()> onRelink, QWidget* parent = nullptr);

} // namespace tarvo
