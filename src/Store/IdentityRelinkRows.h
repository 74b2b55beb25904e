#pragma once
// The catalogue rows an identity plan rewrites when it is applied: the photos' own rows, their
// XMP provenance entries and the recent folders. Each statement is prepared once for the whole
// plan and used again for every photo. For a caller that holds the connection lock and an open
// write transaction; it never begins, commits or rolls back.

#include "Model/Asset.h"
#include "Store/Database.h"

#include <QString>

#include <cstdint>
#include <expected>
#include <optional>

namespace tarvo {

class IdentityRelinkRows final {
public:
    explicit IdentityRelinkRows(Database& database) : db_(database) {}

    // ------------------------------------------------ photos
    // Whether the photo's row is active with the path, size and time (to the last bit) it had.
    std::expected<bool, DatabaseError> unchanged(const Asset& catalog);
    // Each write answers whether it changed exactly the one row it names; false when that row
    // was no longer as the plan saw it (or the write failed).
    // Moves an active row from its path to a staging path.
    std::expected<bool, DatabaseError> stage(const QString& assetID, const QString& fromPath,
                                             const QString& placeholder);
    // The scanned file's details on the row at its path; its analysis and derivatives start over.
    std::expected<bool, DatabaseError> revise(const QString& assetID, const Asset& scanned);
    // The row from its staging path to its new path.
    std::expected<bool, DatabaseError> relocate(const QString& assetID, const QString& placeholder,
                                                const QString& toPath, const Asset& scanned);
    // A new active row for a scanned file.
    std::expected<void, DatabaseError> insert(const QString& id, const Asset& scanned);

    // ------------------------------------------------ XMP provenance
    struct ProvenanceEntry {
        std::optional<QString> owner;
        std::optional<double> mtimeMs;
    };
    // The entry recorded for a sidecar path, if any.
    std::expected<std::optional<ProvenanceEntry>, DatabaseError> provenanceAt(const QString& sidecarPath);
    // The photo's entry from one sidecar path to another.
    std::expected<bool, DatabaseError> moveProvenance(const QString& fromSidecar, const QString& toSidecar,
                                                      const QString& assetID);
    // The photo's entry at the path no longer names it.
    std::expected<bool, DatabaseError> distrustProvenance(const QString& sidecarPath, const QString& assetID);

    // ------------------------------------------------ recent folders, by the exact stored path
    struct RecentFolderRow {
        double opened = 0;
        std::optional<std::int64_t> count;
        std::optional<QString> lastAssetID;
    };
    std::expected<std::optional<RecentFolderRow>, DatabaseError> recentFolder(const QString& path);
    // Creates the row or replaces its values.
    std::expected<void, DatabaseError> putRecentFolder(const QString& path, const RecentFolderRow& row);
    std::expected<void, DatabaseError> removeRecentFolder(const QString& path);
    std::expected<void, DatabaseError> setRecentFolderAssetCount(const QString& path, std::int64_t count);

private:
    // The slot's statement, prepared on first use and rearmed after.
    std::expected<Statement*, DatabaseError> statement(std::optional<Statement>& slot, const char* sql);
    std::expected<bool, DatabaseError> changedOne(Statement& statement);

    Database& db_;
    std::optional<Statement> check_, stage_, revise_, relocate_, insert_;
    std::optional<Statement> provenance_, moveProvenance_, distrust_;
};

} // namespace tarvo
