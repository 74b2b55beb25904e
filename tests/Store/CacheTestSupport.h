#pragma once
// Helpers for the derivative cache tests: a temporary cache root, an in-memory catalogue, and
// asset folders with files of chosen sizes and times.

#include "Store/CacheMaintenance.h"
#include "Store/Database.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace tarvo::test {

// How long a test waits for background work (sweeps, rebuilds) before it fails; generous because
// a loaded machine may run it late. Waits end as soon as the condition holds.
inline constexpr int backgroundDeadlineMs = 30'000;

// An in-memory catalogue, migrated like a file.
std::shared_ptr<Database> memoryCatalogue();

// Writes <root>/<id>/<name> with `bytes` bytes and, when given, the modification time.
void writeAssetFile(const QString& root, const QString& id, const QString& name, qint64 bytes,
                    std::optional<qint64> mtimeSeconds = std::nullopt);

// Runs a statement directly on the catalogue (to inject a failure with a trigger, for example).
void execOn(Database& database, const QByteArray& sql);

Database::CacheManifestStats manifestOf(Database& database);
QList<Database::CacheManifestEntry> manifestRowsOf(Database& database);

// The process's derivative store root, configured on first use to the state folder's
// "derivatives" and emptied (its folder recreated) on every call.
QString freshStoreRoot();

// A finished temporary file inside the asset's folder of the store root, as a writer leaves it.
QString writeTemporaryDerivative(const QString& assetID, const QByteArray& bytes);

// A fresh temporary folder with a root "derivatives" inside it and, by default, a catalogue that
// is also the shared accounting catalogue for the duration of the test.
class CacheFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString parent() const { return dir_.path(); }
    QString root() const { return dir_.path() + QStringLiteral("/derivatives"); }
    CacheMaintenance maintenance() const { return CacheMaintenance(root(), db); }
    // Waits until the background rebuild of the root finished.
    void waitForRebuild() const;

    std::shared_ptr<Database> db;

private:
    QTemporaryDir dir_;
};

} // namespace tarvo::test
