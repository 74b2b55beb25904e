#pragma once
// What the tests of the application's MCP tools share: a real shoot of small JPEGs opened with
// the real scan and catalogue, the service over it in a private endpoint folder, a call into the
// adapter made the way the host makes it (from a thread of its own while the GUI thread goes on),
// and an agent process running the official SDK client through the real bridge.

#include "Indexer/InteractionMonitor.h"
#include "MCP/TarvoMCPAdapter.h"
#include "MCP/TarvoMCPService.h"
#include "QuaroMCP/MCPResourceDescriptor.h"
#include "QuaroMCP/MCPToolDescriptor.h"
#include "RAW/DngFixture.h"
#include "State/AppState.h"
#include "Store/Database.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace tarvo::test {

using JSON = nlohmann::json;

// Work under sanitizers on a machine other programs share.
constexpr int slowMs = 120'000;

// A folder of `count` JPEGs named a.jpg, b.jpg ... opened in a state over a catalogue file.
class Shoot {
public:
    explicit Shoot(int count, bool withCatalogue = true)
    {
        root_ = QDir(dir_.path()).canonicalPath();
        folder = root_ + QStringLiteral("/shoot");
        QDir().mkpath(folder);
        for (int i = 0; i < count; ++i) {
            const QString path = folder + u'/' + QChar(u'a' + i) + QStringLiteral(".jpg");
            writeFile(path, encodeJpeg(texturedImage(QSize(96, 64), static_cast<quint32>(i + 1)), 80));
        }
        if (withCatalogue)
            database = Database::open(root_ + QStringLiteral("/cull.sqlite")).value_or(nullptr);
        state = test::AppStateHarness::make(monitor, {.database = database});
    }

    // Opens the shoot and waits for its scan.
    bool open()
    {
        state->open(folder);
        return waitUntil([&] { return !state->isScanning() && state->folder().has_value(); }, slowMs);
    }

    QString path(const QString& name) const { return root_ + u'/' + name; }
    QString id(const QString& filename) const
    {
        for (const Asset& asset : state->assets())
            if (asset.filename == filename)
                return asset.id;
        return {};
    }
    const Asset* shown(const QString& filename) const
    {
        for (const Asset& asset : state->assets())
            if (asset.filename == filename)
                return &asset;
        return nullptr;
    }
    // What the catalogue holds for the photo now.
    std::optional<Asset> stored(const QString& filename) const
    {
        if (database)
            if (const auto rows = database->assetsForFolder(folder))
                for (const Asset& row : *rows)
                    if (row.filename == filename)
                        return row;
        return std::nullopt;
    }

private:
    // First, so the folder outlives the state that watches it.
    QTemporaryDir dir_;
    QString root_;

public:
    QString folder;
    InteractionMonitor monitor;
    std::shared_ptr<Database> database;
    std::unique_ptr<AppState> state;
};

// A private endpoint folder and the service over `state`, announcing version 1.2.3.
inline std::unique_ptr<TarvoMCPService>
makeService(AppState& state, const QString& endpointFolder, std::optional<QString> bridge = std::nullopt,
            TarvoMCPService::SessionStarter starter = TarvoMCPService::defaultSessionStarter())
{
    QDir().mkpath(endpointFolder);
    QFile::setPermissions(endpointFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const quaro::MCPLocalEndpointPaths paths(endpointFolder.toStdString());
    auto audit = quaro::AuditLog::open(paths.auditLogPath(), {500, 1'048'576, 1});
    return std::make_unique<TarvoMCPService>(
        state, paths, audit ? std::shared_ptr<quaro::AuditLog>(std::move(*audit)) : nullptr,
        std::optional<std::string>("1.2.3"), std::move(starter), std::move(bridge));
}

// Runs `work` on a thread of its own, as the host does, while this (GUI) thread serves it.
template <class F> auto onHostThread(F&& work)
{
    auto future = QtConcurrent::run(std::forward<F>(work));
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, slowMs));
    return future.result();
}

// Types `key` in `window` once the loop runs, through the shortcut map the window system's key
// goes through. A whole QTest click serves events between its steps: a key that closes the window
// lets it be deleted there, and the click's remaining releases then go to the freed window.
inline void pressShortcut(QWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTimer::singleShot(
        0, window, [window, key, modifiers] { QTest::keyEvent(QTest::Shortcut, window, key, modifiers); });
}

// Runs the application's loop until something quits it; its exit code, 1 when nothing did.
inline int runUntilQuit()
{
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    stuck.start(slowMs);
    return QCoreApplication::exec();
}

// The text of a tool result's one content item, parsed.
inline JSON contentJSON(const std::vector<quaro::MCPToolContent>& content)
{
    if (content.size() != 1 || !content[0].contains("text"))
        return nullptr;
    return JSON::parse(content[0]["text"].get<std::string>(), nullptr, false);
}

// The official SDK client as an agent, one request and answer at a time (agent.mjs), or a call
// started without waiting for it. The SDK is installed with npm from the pinned lock into the
// build tree when missing.
class Agent {
public:
    Agent(const std::string& handshakePath)
    {
        const QString directory = QStringLiteral(TARVO_MCP_SDK_DIR);
        QDir().mkpath(directory);
        {
            // Test programs may run at the same time; one of them installs.
            QLockFile lock(directory + QStringLiteral("/.install.lock"));
            lock.setStaleLockTime(600'000);
            lock.lock();
            const QString sdk = QStringLiteral(TARVO_MCP_SDK_SOURCE);
            for (const QString& name : {QStringLiteral("package.json"), QStringLiteral("package-lock.json")})
                copyWhenChanged(sdk + u'/' + name, directory + u'/' + name);
            copyWhenChanged(QStringLiteral(TARVO_MCP_AGENT_SCRIPT), directory + QStringLiteral("/agent.mjs"));
            if (!QFile::exists(directory +
                               QStringLiteral("/node_modules/@modelcontextprotocol/sdk/package.json"))) {
                QProcess npm;
                npm.setWorkingDirectory(directory);
                npm.start(QStringLiteral("npm"),
                          {QStringLiteral("ci"), QStringLiteral("--no-audit"), QStringLiteral("--no-fund"),
                           QStringLiteral("--ignore-scripts")});
                npm.waitForFinished(300'000);
            }
        }
        process_.setWorkingDirectory(directory);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("node"),
                       {directory + QStringLiteral("/agent.mjs"), QStringLiteral(TARVO_BRIDGE_EXECUTABLE),
                        QString::fromStdString(handshakePath)});
        ready = nextLine();
    }
    ~Agent()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10'000))
            process_.kill();
        process_.waitForFinished(5'000);
    }

    // Sends one request and waits for its answer, serving the GUI thread meanwhile.
    JSON request(const JSON& request)
    {
        process_.write(QByteArray::fromStdString(request.dump() + "\n"));
        return nextLine();
    }
    JSON call(const std::string& name, const JSON& arguments = JSON::object())
    {
        return request({{"op", "call"}, {"name", name}, {"arguments", arguments}});
    }
    // Sends a call and returns at once; its answer comes later as {"late": ...}. A tagged call
    // can be cancelled.
    void start(const std::string& name, const JSON& arguments = JSON::object(),
               std::optional<std::string> tag = std::nullopt)
    {
        JSON request{{"op", "start"}, {"name", name}, {"arguments", arguments}};
        if (tag)
            request["tag"] = *tag;
        process_.write(QByteArray::fromStdString(request.dump() + "\n"));
    }
    // Cancels a started call the way the SDK does when its caller gives up.
    void abort(const std::string& tag)
    {
        process_.write(QByteArray::fromStdString(JSON{{"op", "abort"}, {"tag", tag}}.dump() + "\n"));
    }
    // The agent's next line, serving the GUI thread meanwhile; null when none comes in time.
    JSON next(int deadlineMs = slowMs) { return nextLine(deadlineMs); }
    // Ends the agent as a crash would: the bridge it started sees its input end and goes too.
    void kill()
    {
        process_.kill();
        process_.waitForFinished(10'000);
    }
    // A tool result's text parsed, or null.
    static JSON text(const JSON& result)
    {
        if (!result.contains("content") || result["content"].empty())
            return nullptr;
        return JSON::parse(result["content"][0].value("text", std::string()), nullptr, false);
    }

    JSON ready;

private:
    static void copyWhenChanged(const QString& from, const QString& to)
    {
        QFile source(from);
        QFile target(to);
        if (!source.open(QIODevice::ReadOnly))
            return;
        const QByteArray bytes = source.readAll();
        if (target.open(QIODevice::ReadOnly) && target.readAll() == bytes)
            return;
        target.close();
        writeFile(to, bytes);
    }

    JSON nextLine(int deadlineMs = slowMs)
    {
        if (!waitUntil([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; },
                       deadlineMs))
            return nullptr;
        if (!process_.canReadLine())
            return nullptr;
        return JSON::parse(process_.readLine().toStdString(), nullptr, false);
    }

    QProcess process_;
};

} // namespace tarvo::test
