#pragma once
// The search over the visible photos: a piece of the file name and an optional range of capture
// times, and the predicate that applies it.

#include "Model/Asset.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace tarvo {

struct SearchQuery {
    QString filename;                  // as typed; every use trims it
    std::optional<double> captureFrom; // seconds since 1970, inclusive
    std::optional<double> captureTo;   // seconds since 1970, inclusive

    static SearchQuery empty() { return {}; }

    // The file-name text without surrounding whitespace and line breaks.
    QString needle() const { return filename.trimmed(); }
    bool hasFilenameNeedle() const;
    bool isEmpty() const { return !hasFilenameNeedle() && !captureFrom && !captureTo; }

    // True when every photo this query accepts is certain to be accepted by `old`: the needle
    // grew around the old one (case and accents significant) and no date bound was widened or
    // dropped. Equal queries narrow each other.
    bool isMonotoneNarrowing(const SearchQuery& old) const;

    // The texts compare as stored, untrimmed; the instants exactly.
    bool operator==(const SearchQuery&) const = default;
};

namespace SearchFilter {

// Whether the file name contains the trimmed needle, ignoring letter case and accents, in no
// particular locale. An empty needle matches everything.
bool filenameMatches(QStringView filename, const QString& text);

// Without bounds everything matches; with any bound an undated photo does not. Both bounds are
// inclusive and are not compared with each other.
bool captureTimeMatches(std::optional<double> captureTime, std::optional<double> from,
                        std::optional<double> to);

// The file name (never the folder path) and the capture time.
bool matches(const Asset& asset, const SearchQuery& query);

// The matching photos in their given order; an empty query returns the list itself.
QList<Asset> apply(const QList<Asset>& assets, const SearchQuery& query);

// A query prepared once for testing many photos: the needle is folded a single time.
class Matcher final {
public:
    explicit Matcher(const SearchQuery& query);
    bool matches(const Asset& asset) const;
    bool filenameMatches(QStringView filename) const;

private:
    QString folded_; // folded needle; empty matches every name
    bool asciiNeedle_ = true;
    std::optional<double> from_;
    std::optional<double> to_;
};

// Letter case and accents removed, for comparing names as the search does.
QString folded(QStringView text);

} // namespace SearchFilter

} // namespace tarvo
