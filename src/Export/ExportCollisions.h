#pragma once
// Photos whose outputs would land on one file: two sidecars that are the same file, or two copies
// that would meet under one name in a flat folder. Every photo of such a group is left alone and
// reported, so that no photo's output replaces another's. Pure functions; any thread.

#include "Export/XmpExportCopy.h"
#include "Model/Asset.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tarvo::ExportCollisions {

// The text in Unicode Normalization Form C, case-folded without regard to any language: two
// names collide when their keys are equal.
QString collisionKey(const QString& text);

// The identifiers of the photos whose sidecar path collides with another photo's of the list.
QSet<QString> collidingSidecarAssetIDs(const QList<Asset>& assets);

// The file names, as spelled, of the photos whose file name collides with another photo's.
QSet<QString> collidingCopyNames(const QList<Asset>& assets);

// The sentence that describes a failed copy of the photo, or nothing when `result` is no failure.
std::optional<QString> copyFailureMessage(const Asset& asset, const RawAndSidecarCopyResult& result);

} // namespace tarvo::ExportCollisions
