#pragma once
// The one rule that turns a culling edit into a photo's new decisions. Rating and pick flag are
// coupled: a rejected photo is rated -1, and a photo rated -1 is rejected. Every path that
// changes a decision (keys, menus, control bars, the assistant tools) goes through applying().

#include "Model/Asset.h"

#include <cstdint>
#include <optional>

namespace tarvo {

struct CullingEditService {
    // One culling edit: a rating (clamped when applied), a label (none removes it), a pick flag,
    // or clearing all three. Only the payload of the edit's own kind takes part in equality.
    struct Edit {
        enum class Kind { rating, label, pick, clear };
        Kind kind = Kind::clear;
        std::int64_t rating = 0;
        std::optional<LabelColor> label;
        Pick pick = Pick::none;

        static Edit forRating(std::int64_t stars)
        {
            return Edit{Kind::rating, stars, std::nullopt, Pick::none};
        }
        static Edit forLabel(std::optional<LabelColor> color)
        {
            return Edit{Kind::label, 0, color, Pick::none};
        }
        static Edit forPick(Pick flag) { return Edit{Kind::pick, 0, std::nullopt, flag}; }
        static Edit clearAll() { return Edit{}; }

        bool operator==(const Edit& other) const;
    };

    // A copy of `asset` with the edit applied; nothing but rating, label and pick changes.
    // Pure; any thread.
    static Asset applying(const Edit& edit, Asset asset);
};

} // namespace tarvo
