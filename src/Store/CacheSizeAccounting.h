#pragma once
// The process-wide recorder through which writers of derivatives keep the catalogue's cache
// manifest current, and the process's copy of the manifest's clear epoch.
//
// A record carries the epoch that was current when its file change took effect. A clear moves the
// manifest and the process to a new epoch, so a record of a change the clear swept away matches
// nothing and changes nothing.

#include <QString>

#include <cstdint>
#include <memory>

namespace tarvo {

class Database;

namespace CacheSizeAccounting {

// The catalogue records go to; also the catalogue a CacheMaintenance value falls back to.
std::shared_ptr<Database> database();
void setDatabase(std::shared_ptr<Database> database);

std::uint64_t clearEpoch();
void adoptEpoch(std::uint64_t epoch);
// Adds one to the process's epoch and returns the new value.
std::uint64_t bumpClearEpoch();

// Records the asset folder's current size and time in the manifest under `epoch`.
void recordDirectory(const QString& assetID, std::uint64_t epoch, const QString& root);
// Drops the manifest row of an asset folder that no longer exists.
void healMissing(const QString& assetID, const QString& root);

} // namespace CacheSizeAccounting

} // namespace tarvo
