#pragma once
// Helpers for catalogue tests: raw connections that know nothing of this program, catalogues
// of older schema versions built from the schema history, and scanned photos.

#include "Model/Asset.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

struct sqlite3;

namespace tarvo::test {

// A plain SQLite connection without the schema-writer function, closed on destruction.
class RawConnection {
public:
    explicit RawConnection(const QString& path, bool readOnly = false);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    sqlite3* get() const { return handle_; }
    // Runs a script; returns SQLite's error text, or nothing on success.
    std::optional<QString> exec(const QByteArray& sql);
    // First column of the first row as text ("" when none).
    QString scalar(const QByteArray& sql);
    std::int64_t integer(const QByteArray& sql) { return scalar(sql).toLongLong(); }
    // Registers the schema-writer function answering `version`.
    void registerWriterVersion(int version);

private:
    sqlite3* handle_ = nullptr;
};

// A catalogue at `version` (1 to 5) as older builds left it, with two decided photos under
// /shoot: a.nef (rating 4, Red, pick) and b.nef (rating -1, reject).
void buildLegacyCatalogue(const QString& path, int version);

// A scanned photo as the scanner makes it.
Asset scannedAsset(const QString& path, std::int64_t size = 100, double mtimeMs = 1'700'000'000'000.0);

} // namespace tarvo::test
