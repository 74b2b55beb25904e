#pragma once
// The central state as tests build it: over a catalogue of its own (or none), with the folder
// work's services given by the test.

#include "Indexer/InteractionMonitor.h"
#include "Model/Asset.h"
#include "State/AppState.h"
#include "State/FolderSession.h"
#include "Store/Database.h"
#include "Store/IdentityTypes.h"
#include "support/Photos.h"

#include <QSettings>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tarvo::test {

// A scan that runs until its stop is requested and then finds nothing: a refresh started with it
// stays in flight, having raised the folder's generation, until the state goes away.
inline FolderSession::ScanMergeFunction stalledScan()
{
    return [](const QString&, Database*, bool, std::function<bool()>, std::optional<IdentityRelinkOffer>,
              std::stop_token stop) {
        std::mutex lock;
        std::condition_variable_any never;
        std::unique_lock held(lock);
        never.wait(held, stop, [] { return false; });
        return ScanMergeService::discarded();
    };
}

// The one way tests make the central state: over a fresh in-memory catalogue, the catalogue given
// (none when that is null) or none at all, with the given services and settings. Either the
// harness owns the state and its monitor, or make() hands a test the state over a monitor of its
// own, which must outlive it.
struct AppStateHarness {
    struct Options {
        // A fresh in-memory catalogue unless one is given; none at all without.
        bool withCatalogue = true;
        std::optional<std::shared_ptr<Database>> database{};
        std::shared_ptr<QSettings> defaults{};
        std::optional<QString> exportLogURL{};
        FolderSession::Services services{};
    };

    static std::unique_ptr<AppState> make(InteractionMonitor& monitor) { return make(monitor, Options{}); }
    static std::unique_ptr<AppState> make(InteractionMonitor& monitor, Options options)
    {
        std::shared_ptr<Database> catalogue = catalogueOf(options);
        return build(monitor, std::move(catalogue), std::move(options));
    }

    AppStateHarness() : AppStateHarness(Options{}) {}
    explicit AppStateHarness(Options options)
        : database(catalogueOf(options)), state(build(monitor, database, std::move(options)))
    {
    }

    AppState* operator->() const { return state.get(); }
    AppState& operator*() const { return *state; }

    InteractionMonitor monitor;
    std::shared_ptr<Database> database;
    std::unique_ptr<AppState> state;

private:
    static std::shared_ptr<Database> catalogueOf(Options& options)
    {
        if (!options.withCatalogue)
            return nullptr;
        if (options.database)
            return std::move(*options.database);
        return Database::open(std::nullopt).value_or(nullptr);
    }
    static std::unique_ptr<AppState> build(InteractionMonitor& monitor, std::shared_ptr<Database> catalogue,
                                           Options options)
    {
        return std::make_unique<AppState>(std::move(catalogue), std::move(options.defaults),
                                          std::move(options.exportLogURL), monitor,
                                          std::move(options.services));
    }
};

} // namespace tarvo::test
