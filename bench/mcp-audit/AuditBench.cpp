// What an MCP tool call waits for in the audit trail: recording one entry durably (three per
// call), the rotation that reloads the retained history every 500 records, and opening a full
// log at start. Each is timed next to its floor, the bare system calls on the same bytes.
#include "QuaroMCP/AuditLog.h"
#include "QuaroMCP/JSONWriter.h"
#include "QuaroMCP/MCPAuditText.h"
#include "QuaroMCP/MCPInputSchemaValidator.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace quaro;

namespace {

const AuditLog::RetentionPolicy application(500, 1'048'576, 1);

struct Folder {
    std::string path;
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "mcp-audit-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

AuditLog::Entry ordinary(int n)
{
    return AuditLog::Entry(800'000'000.0 + n, "set_rating", ToolTier::write, AuditLog::Phase::requested,
                           "Rate IMG_" + std::to_string(n) + ".CR3 with 4 stars.");
}

// One record of a log that rotates as it goes: most calls append, one in 500 rotates and reloads.
void BM_RecordPersistent(benchmark::State& state)
{
    Folder folder;
    auto log = AuditLog::open(folder.path + "/mcp-audit.jsonl", application);
    if (!log) {
        state.SkipWithError("open failed");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        if (!(*log)->record(ordinary(++n)))
            state.SkipWithError("record failed");
    }
}
BENCHMARK(BM_RecordPersistent)->Unit(benchmark::kMicrosecond);

// The floor of a durable append: open, write the same line, fsync, close.
void BM_FloorAppendAndSync(benchmark::State& state)
{
    Folder folder;
    const std::string path = folder.path + "/floor.jsonl";
    const std::string line = *JSONWriter::write(ordinary(1).toJSON()) + "\n";
    ::close(::open(path.c_str(), O_WRONLY | O_CREAT, 0600));
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
        ::fsync(fd);
        ::close(fd);
    }
}
BENCHMARK(BM_FloorAppendAndSync)->Unit(benchmark::kMicrosecond);

// Opening a log that holds its full retained history (500 archived, 499 live records).
void BM_OpenFullLog(benchmark::State& state)
{
    Folder folder;
    const std::string live = folder.path + "/mcp-audit.jsonl";
    {
        auto log = AuditLog::open(live, application);
        for (int n = 1; n <= 999; ++n)
            (void)(*log)->record(ordinary(n));
    }
    for (auto _ : state) {
        auto log = AuditLog::open(live, application);
        if (!log || (*log)->count() != 999)
            state.SkipWithError("reopen lost records");
    }
}
BENCHMARK(BM_OpenFullLog)->Unit(benchmark::kMillisecond);

// The floor of that open: reading both files' bytes and parsing each line as JSON.
void BM_FloorReadAndParse(benchmark::State& state)
{
    Folder folder;
    const std::string live = folder.path + "/mcp-audit.jsonl";
    {
        auto log = AuditLog::open(live, application);
        for (int n = 1; n <= 999; ++n)
            (void)(*log)->record(ordinary(n));
    }
    for (auto _ : state) {
        std::size_t parsed = 0;
        for (const std::string& path : {live + ".1", live}) {
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            std::string bytes(1 << 20, '\0');
            ssize_t got = ::read(fd, bytes.data(), bytes.size());
            ::close(fd);
            bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            std::size_t start = 0;
            for (std::size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
                benchmark::DoNotOptimize(
                    nlohmann::json::parse(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(end)));
                ++parsed;
            }
        }
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_FloorReadAndParse)->Unit(benchmark::kMillisecond);

// Normalising an ordinary detail and a worst case: 4,000 scalars of accented text that is cut.
void BM_NormalizeText(benchmark::State& state)
{
    std::string text;
    if (state.range(0) == 0) {
        text = "Rate IMG_0412.CR3 with 4 stars.";
    } else {
        for (int i = 0; i < 2'000; ++i)
            text += "e\u0301 ";
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(MCPAuditText::normalized(text));
}
BENCHMARK(BM_NormalizeText)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ValidateArguments(benchmark::State& state)
{
    const MCPValue schema = MCPInputSchemaValidator::closingPublishedObjectSchemas(nlohmann::json::parse(R"({
        "type": "object", "required": ["ids", "rating"],
        "properties": {"ids": {"type": "array"}, "rating": {"type": "integer", "minimum": 0, "maximum": 5}}
    })"));
    const MCPObject arguments{{"ids", nlohmann::json::array({"a", "b", "c"})}, {"rating", 4}};
    for (auto _ : state)
        benchmark::DoNotOptimize(MCPInputSchemaValidator::violation(arguments, schema));
}
BENCHMARK(BM_ValidateArguments)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
