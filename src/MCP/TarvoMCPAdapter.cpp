/*
 * Answers the MCP host's requests for the application's tools and resources. Each access to the
 * state goes through onMain, which runs a lambda on the GUI thread while the host's thread waits.
 * A running tool comes back from there as a future, and await waits for it on the host's thread.
 * Of the calls here, only executePreparedToolCall turns an AdapterError into a failed outcome;
 * other exceptions travel on to the host.
 */
#include "MCP/TarvoMCPAdapter.h"

#include "Concurrency/MainThread.h"
#include "MCP/AdapterError.h"
#include "MCP/TarvoMCPTools.h"
#include "MCP/TarvoMCPWrite.h"
#include "QuaroMCP/MCPResourceDescriptor.h"
#include "QuaroMCP/MCPToolCallOutcomes.h"
#include "State/AppState.h"

#include <exception>
#include <stdexcept>

namespace tarvo {
namespace {

constexpr const char* progressURI = "tarvo://progress";
constexpr const char* folderURI = "tarvo://folder";

// Runs `work` on the GUI thread and hands back its result, or rethrows what it threw, here.
template <class F> auto onMain(F&& work)
{
    using R = std::invoke_result_t<F&>;
    std::exception_ptr failure;
    // Two levels of optional: the outer is runAndWait's own, empty when it brings back no answer,
    // and the inner is empty when the work threw.
    std::optional<std::optional<R>> answer = MainThread::runAndWait([&]() -> std::optional<R> {
        try {
            return work();
        } catch (...) {
            failure = std::current_exception();
            return std::nullopt;
        }
    });
    // Tested before the answer, because a throw also leaves the inner optional empty and would
    // otherwise be reported as a shutdown.
    if (failure)
        std::rethrow_exception(failure);
    if (!answer || !*answer)
        throw std::runtime_error("the application is shutting down");
    return std::move(**answer);
}

// Waits on the host's thread for a tool that finishes on the GUI thread.
TarvoMCPTools::Content await(QFuture<TarvoMCPTools::Content> future)
{
    future.waitForFinished(); // rethrows what the tool ended with
    if (future.isCanceled() || future.resultCount() == 0)
        throw std::runtime_error("the tool call was cancelled");
    return future.result();
}

TarvoMCPJSON::Record readProgress(AppState& appState)
{
    const TarvoProgress progress = appState.currentCullProgress();
    return {{"total", progress.total},   {"decided", progress.decided}, {"undecided", progress.undecided()},
            {"picks", progress.selects}, {"rejects", progress.rejects}, {"fraction", progress.fraction()}};
}

TarvoMCPJSON::Record readFolder(const AppState& appState)
{
    TarvoMCPJSON::Record record = TarvoMCPJSON::Record::object();
    if (const std::optional<QString>& folder = appState.folder())
        record["folder"] = TarvoMCPJSON::folderPath(*folder);
    return record;
}

} // namespace

TarvoMCPAdapter::TarvoMCPAdapter(AppState& appState, quaro::QuaroProduct product)
    : product_(product), appState_(&appState)
{
}

AppState& TarvoMCPAdapter::state() const
{
    // To be called inside onMain: the pointer is tested and then used, and from another thread the
    // state could go between the two. The throw reaches the host through onMain.
    if (!appState_)
        throw std::runtime_error("the application state is gone");
    return *appState_;
}

std::vector<quaro::MCPToolDescriptor> TarvoMCPAdapter::tools() const
{
    return TarvoMCPTools::catalog();
}

std::vector<quaro::MCPResourceDescriptor> TarvoMCPAdapter::resources() const
{
    return {
        quaro::MCPResourceDescriptor(progressURI, "Tarvo progress",
                                     "Decided vs remaining, picks and rejects for the whole shoot.",
                                     "application/json"),
        quaro::MCPResourceDescriptor(folderURI, "Current folder",
                                     "Absolute path of the open shoot folder (null if none).",
                                     "application/json"),
    };
}

// Nothing is caught here, so whatever prepare or state throws reaches the host as an exception,
// unlike in execution.
quaro::MCPPreparedToolCall TarvoMCPAdapter::prepareToolCall(const std::string& name,
                                                            const quaro::MCPObject& arguments)
{
    return onMain([&] { return TarvoMCPWrite::prepare(name, arguments, state()); });
}

quaro::MCPToolCallOutcome TarvoMCPAdapter::executePreparedToolCall(const std::string& name,
                                                                   const quaro::MCPPreparedToolCall& prepared)
{
    // What preparation made of the call is carried out as it stands; the state is checked again
    // as the tool runs, so the prepared call carries no context. A call prepared elsewhere is
    // parsed here.
    const auto* intent = dynamic_cast<const TarvoMCPWrite::PreparedIntent*>(prepared.plan.get());
    try {
        // The cast gives null for no plan or one of another type. A plan made for a different tool
        // is passed over as well, and the arguments are read afresh.
        if (intent != nullptr && intent->tool.name() == name)
            return quaro::MCPToolCallOutcomes::success(
                await(onMain([&] { return TarvoMCPTools::perform(*intent, state()); })));
        return quaro::MCPToolCallOutcomes::success(callTool(name, prepared.arguments));
    } catch (const AdapterError& error) {
        return quaro::MCPToolCallOutcomes::failed(
            quaro::MCPToolCallOutcomes::normalizedReasonCode(error.businessReason()),
            {quaro::MCPToolContent{{"type", "text"}, {"text", error.description()}}});
    }
}

std::vector<quaro::MCPToolContent> TarvoMCPAdapter::callTool(const std::string& name,
                                                             const quaro::MCPObject& arguments)
{
    // onMain returns as soon as the tool has handed over its future; the wait follows, off the GUI
    // thread. Waiting inside the lambda would block the thread the tool needs to finish.
    return await(onMain([&] { return TarvoMCPTools::call(name, arguments, state()); }));
}

std::vector<quaro::MCPResourceContents> TarvoMCPAdapter::readResource(const std::string& uri)
{
    // The text is encoded inside the lambda, so the host's thread receives a finished string and
    // holds nothing of the state.
    const std::string text = onMain([&] {
        if (uri == progressURI)
            return TarvoMCPJSON::encode(readProgress(state()));
        if (uri == folderURI)
            return TarvoMCPJSON::encode(readFolder(state()));
        // Thrown on the GUI thread and rethrown by onMain on the host's.
        throw quaro::MCPResourceReadError::unknownResource();
    });
    return {quaro::MCPResourceContents{{"uri", uri}, {"mimeType", "application/json"}, {"text", text}}};
}

} // namespace tarvo
