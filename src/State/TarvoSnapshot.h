#pragma once
// The culling values of one photo, and one photo's values before and after an edit: what the
// undo history restores and what an assistant's confirmed edit checks the photo against.

#include "Model/Asset.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

// Which side of an edit the history restores: undo goes back to before, redo forward to after.
enum class HistoryPole { before, after };

struct TarvoSnapshot {
    std::int64_t rating = 0;
    std::optional<LabelColor> label;
    Pick pick = Pick::none;

    static TarvoSnapshot of(const Asset& asset) { return {asset.rating, asset.label, asset.pick}; }
    // Puts these values into the photo's record, leaving everything else of it as it is.
    void applyTo(Asset& asset) const
    {
        asset.rating = rating;
        asset.label = label;
        asset.pick = pick;
    }
    bool operator==(const TarvoSnapshot&) const = default;
};

struct TarvoEditSnapshot {
    QString id;
    TarvoSnapshot before;
    TarvoSnapshot after;

    const TarvoSnapshot& at(HistoryPole pole) const { return pole == HistoryPole::before ? before : after; }
    bool operator==(const TarvoEditSnapshot&) const = default;
};

} // namespace tarvo
