#pragma once
// How far an indexing run has come; the central state publishes it and the toolbar shows it.

namespace tarvo {

struct IndexProgress {
    int indexed = 0; // photos finished in this run so far
    int total = 0;   // photos handed to the run

    bool operator==(const IndexProgress&) const = default;
};

} // namespace tarvo
