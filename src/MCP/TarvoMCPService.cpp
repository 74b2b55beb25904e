#include "MCP/TarvoMCPService.h"

#include "Concurrency/SerialQueue.h"
#include "QuaroMCP/MCPLocalServerSession.h"
#include "QuaroMCP/MCPServerHost.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <utility>

namespace tarvo {
namespace {

// A path in shell single quotes: each quote inside closes the quoting, adds an escaped quote and
// reopens it, so a POSIX shell reads the argument back unchanged.
QString shellQuoted(const QString& path)
{
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// One JSON string, with every solidus escaped as the configuration readers' own writers do.
QString jsonString(const QString& value)
{
    QString text = QString::fromStdString(nlohmann::json(value.toStdString()).dump());
    text.replace(QLatin1Char('/'), QStringLiteral("\\/"));
    return text;
}

} // namespace

TarvoMCPService::TarvoMCPService(AppState& appState, quaro::MCPLocalEndpointPaths endpointPaths,
                                 QObject* parent)
    : TarvoMCPService(appState, std::move(endpointPaths), nullptr,
                      resolvedServerVersion(std::string(TARVO_VERSION), false), defaultSessionStarter(),
                      std::nullopt, parent)
{
}

TarvoMCPService::TarvoMCPService(AppState& appState, quaro::MCPLocalEndpointPaths endpointPaths,
                                 std::shared_ptr<quaro::AuditLog> audit,
                                 std::optional<std::string> serverVersion, SessionStarter sessionStarter,
                                 std::optional<QString> bridgePathOverride, QObject* parent)
    : QObject(parent), consent_(quaro::ConsentState::create([](std::function<void()>) {})),
      endpointPaths_(std::move(endpointPaths)), audit_(std::move(audit)),
      serverVersion_(std::move(serverVersion)), sessionStarter_(std::move(sessionStarter)),
      bridgePathOverride_(std::move(bridgePathOverride))
{
    (void)appState;
    auditHistoryAvailable_ = audit_ != nullptr;
    auditWriteHealthy_ = auditHistoryAvailable_;
}

TarvoMCPService::~TarvoMCPService() = default;

std::optional<std::string>
TarvoMCPService::resolvedServerVersion(const std::optional<std::string>& fullVersion, bool isAppBundle)
{
    if (!fullVersion)
        return isAppBundle ? std::nullopt : std::optional<std::string>("0.0.0-dev");
    const QString trimmed = QString::fromStdString(*fullVersion).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.toStdString();
}

TarvoMCPService::SessionStarter TarvoMCPService::defaultSessionStarter()
{
    return [](std::shared_ptr<quaro::MCPServerHost> host, const quaro::MCPLocalEndpointPaths& paths) {
        return quaro::MCPLocalServerSession::start(std::move(host), paths);
    };
}

void TarvoMCPService::setEnabled(bool enabled)
{
    desiredEnabled_ = enabled;
    ++lifecycleGeneration_;
    if (!enabled)
        consent_->disable();
}

QFuture<void> TarvoMCPService::waitForLifecycleTransition() const
{
    return QtFuture::makeReadyFuture();
}

QFuture<bool> TarvoMCPService::exportAudit(const QString& path)
{
    (void)path;
    return QtFuture::makeReadyFuture(false);
}

std::optional<QString> TarvoMCPService::bridgePath() const
{
    if (bridgePathOverride_)
        return QFileInfo(*bridgePathOverride_).isExecutable() ? bridgePathOverride_ : std::nullopt;
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/quaro-mcp-bridge");
    const QFileInfo info(path);
    if (info.isFile() && info.isExecutable())
        return path;
    return std::nullopt;
}

std::optional<QString> TarvoMCPService::claudeCodeCommand() const
{
    if (const auto bridge = bridgePath())
        return claudeCodeCommand(*bridge, QString::fromStdString(endpointPaths_.handshakePath()));
    return std::nullopt;
}

std::optional<QString> TarvoMCPService::configSnippet() const
{
    if (const auto bridge = bridgePath())
        return configSnippet(*bridge, QString::fromStdString(endpointPaths_.handshakePath()));
    return std::nullopt;
}

QString TarvoMCPService::claudeCodeCommand(const QString& bridgePath, const QString& handshakePath)
{
    return QStringLiteral("claude mcp add tarvo -- ") + shellQuoted(bridgePath) + QLatin1Char(' ') +
           shellQuoted(handshakePath);
}

QString TarvoMCPService::configSnippet(const QString& bridgePath, const QString& handshakePath)
{
    return QStringLiteral("{\n  \"mcpServers\": {\n    \"tarvo\": { \"command\": ") + jsonString(bridgePath) +
           QStringLiteral(", \"args\": [") + jsonString(handshakePath) + QStringLiteral("] }\n  }\n}");
}

void TarvoMCPService::setDestructiveConfirmation(DestructiveConfirmation confirmation)
{
    destructiveConfirmation_ = std::move(confirmation);
}

} // namespace tarvo
