#pragma once
// Whether one photo comes before another under a sort key and direction, and the cache of natural
// keys that saves cutting the same path into runs on every comparison.
//
// Photos lacking the sort value go last in both directions; every tie, and the order among the
// photos lacking the value, is the ascending natural order of the full paths, also in a
// descending sort. A file-name sort has no missing values and its descending order is the exact
// reverse of the ascending one.

#include "Model/Asset.h"
#include "Model/NaturalKey.h"
#include "Model/SortSpec.h"

#include <QHash>
#include <QString>

#include <optional>

namespace tarvo {

namespace NaturalKeyCache {

using Map = QHash<QString, Scanner::NaturalKey>;

// The cached key of the photo, else its full path cut into runs and stored under its id.
// Nothing here ever drops an entry: the cache's owner forgets what it no longer trusts.
Scanner::NaturalKey key(const Asset& asset, Map& cache);

} // namespace NaturalKeyCache

namespace SortComparator {

// The values the sort reads. A score or time that is not a finite number counts as missing, so
// it can never make the order inconsistent.
std::optional<double> captureValue(const Asset& asset);
std::optional<double> sharpnessValue(const Asset& asset); // the subject-region score, else the focus score

// True when `a` must come strictly before `b`. The keys are the natural keys of their full paths.
bool isOrderedBefore(const Asset& a, const Asset& b, const SortSpec& spec, const Scanner::NaturalKey& keyA,
                     const Scanner::NaturalKey& keyB);
// As above, in the key's own starting direction.
bool isOrderedBefore(const Asset& a, const Asset& b, SortKey key, const Scanner::NaturalKey& keyA,
                     const Scanner::NaturalKey& keyB);
// As above, cutting both paths itself.
bool isOrderedBefore(const Asset& a, const Asset& b, const SortSpec& spec);
bool isOrderedBefore(const Asset& a, const Asset& b, SortKey key);

} // namespace SortComparator

} // namespace tarvo
