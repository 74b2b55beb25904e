#pragma once
// Catalogues as a photographer's disk may hand them back: a catalogue whose latest decisions are
// still in its write-ahead log, with its shared memory beside it, and the ways its main file is
// found damaged. For tests that link the catalogue.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace tarvo::test {

// Ten photos under /shoot, each rated 1 to 5 in turn, written at `path` with the decisions in
// `path`-wal and the log's index in `path`-shm, as a running application leaves them. `extraSql`
// runs last (a newer schema version, say). False when any step failed.
bool writeCatalogueWithLog(const QString& path, const QByteArray& extraSql = {});

// How many of those ten photos carry their rating, read through a plain connection; -1 when the
// catalogue cannot be read.
int decisionsIn(const QString& path);

struct CatalogueDamage {
    const char* name;
    std::function<bool(const QString& cataloguePath)> apply; // false when the damage could not be made
    // The check that finds it, as the open's refusal names it; none where the file's own shape
    // gives it away before any check runs.
    const char* foundBy = nullptr;
};
// The main file cut to half its size, overwritten with random bytes of its size, emptied, and
// with every page but the first overwritten, each with its log and shared memory left beside it.
const QList<CatalogueDamage>& catalogueDamages();

// The bytes of the catalogue file, its log and its shared memory; "missing" for one not there.
QList<QByteArray> catalogueFileBytes(const QString& path);

} // namespace tarvo::test
