#pragma once
// Asset folders of the derivative cache that no catalogue row needs any more, and what removing
// them freed.

#include "Store/CacheMaintenance.h"

#include <cstdint>
#include <vector>

namespace tarvo {

struct OrphanReport {
    std::vector<CacheMaintenance::Entry> entries;
    std::int64_t bytes = 0;
    std::int64_t count() const { return static_cast<std::int64_t>(entries.size()); }
    static OrphanReport empty() { return {}; }
    bool operator==(const OrphanReport&) const = default;
};

struct OrphanRemoval {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    bool operator==(const OrphanRemoval&) const = default;
};

} // namespace tarvo
