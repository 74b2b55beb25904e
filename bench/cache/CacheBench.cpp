// Statistics and eviction planning over a cache manifest of 50,000 assets in a catalogue file.
// Target: under 100 ms each (median of the rounds).
#include "Store/CacheMaintenance.h"
#include "Store/Database.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int assets = 50'000;
constexpr int rounds = 15;
constexpr double targetMs = 100.0;

// Runs the body once per round and returns the middle time in milliseconds. Whatever the body
// assigns outside itself keeps the value of the last round, which main relies on to read stats and
// plan afterwards.
template <class Body> double medianMs(Body&& body)
{
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        body();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    // With 15 rounds this is index 7, with seven times on either side, so a slow first round or a
    // single hiccup does not move the result.
    return times[times.size() / 2];
}

bool report(const char* name, double ms, const QString& detail)
{
    // The comparison is strict: a median of exactly 100 ms counts as missed.
    const bool ok = ms < targetMs;
    std::printf("%-18s median %8.2f ms over %d rounds, %d assets%s (target < %.0f ms: %s)\n", name, ms,
                rounds, assets, qPrintable(detail), targetMs, ok ? "ok" : "MISSED");
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/derivatives");
    // A failure while setting up returns 2, which keeps it apart from 1, a missed target.
    if (!dir.isValid() || !QDir().mkpath(root))
        return 2;
    auto opened = tarvo::Database::open(dir.path() + QStringLiteral("/cull.sqlite"));
    if (!opened) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.error().what()));
        return 2;
    }
    const std::shared_ptr<tarvo::Database> db = *opened;
    // The recursion yields i from 0 to 49,999. Each id is a product padded to 40 hex digits,
    // distinct for each i because the product stays far below the 64-bit limit. Sizes lie between
    // 300,000 and 499,999 bytes: i = 1 gives 307,919 bytes, mtime 1,600,000,104,729 and last_seq
    // 2. The totals are then summed from the rows just inserted, in the same transaction, so
    // manifest and entries agree. The UPDATE adds no row, so it counts on the row with id 1 being
    // there already.
    const QByteArray fill = "BEGIN IMMEDIATE TRANSACTION;"
                            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            QByteArray::number(assets - 1) +
                            ")"
                            "INSERT INTO cache_entry (asset_id, bytes, mtime_ms, last_seq) "
                            "SELECT printf('%040x', i * 2654435761), 300000 + (i * 7919) % 200000, "
                            "1600000000000.0 + (i * 104729) % 1000000000, i + 1 FROM n;"
                            "UPDATE cache_manifest SET total_bytes = (SELECT SUM(bytes) FROM cache_entry),"
                            " dir_count = (SELECT COUNT(*) FROM cache_entry), valid = 1, next_seq = " +
                            QByteArray::number(assets) +
                            " WHERE id = 1;"
                            "COMMIT;";
    if (auto filled = db->exec(fill); !filled) {
        std::fprintf(stderr, "%s\n", qPrintable(filled.error().what()));
        return 2;
    }
    const tarvo::CacheMaintenance maintenance(root, db);

    tarvo::CacheMaintenance::Stats stats;
    // This must come before the planning below, which takes its limit from the stats of the last
    // round.
    const double statsMs = medianMs([&] { stats = maintenance.stats(); });

    // Taken once, in seconds, so that every planning round works with the same time, while the
    // mtime_ms values above are in milliseconds.
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    // Half the stored total leaves the planner real work: 50,000 entries averaging near 400,000
    // bytes make about 20 GB, so the limit is about 10 GB.
    const std::int64_t limit = stats.totalBytes / 2;
    std::optional<tarvo::CacheMaintenance::EvictionPlan> plan;
    const double planMs = medianMs([&] { plan = maintenance.planEviction(limit, 0.9, now, 30, {}); });

    bool ok = report("stats", statsMs,
                     QStringLiteral(" (%1 bytes in %2 folders)").arg(stats.totalBytes).arg(stats.dirCount));
    // The report stands to the left of the && so that its line is printed even when the stats
    // target was missed.
    ok = report("eviction planning", planMs,
                QStringLiteral(" (%1 candidates, %2 bytes to free)")
                    .arg(plan ? plan->candidates.size() : 0)
                    .arg(plan ? plan->bytesToRemove : 0)) &&
         ok;
    return ok ? 0 : 1;
}
