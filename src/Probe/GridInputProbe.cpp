/*
 * Turns recorder events into CSV rows and one signpost interval per input. An input makes its
 * photo the pending one, and cell events are tested against it until the first match writes the
 * paint row and ends the interval. Being armed means that the shared probe holds a sink, and
 * armIfRequested routes the recorder's events to it.
 */
#include "Probe/GridInputProbe.h"

namespace tarvo {
namespace {

constexpr char spanName[] = "grid.input-paint";

} // namespace

GridInputProbe::GridInputProbe(std::shared_ptr<LiveCSVSink> sink) : sink_(std::move(sink)) {}

GridInputProbe& GridInputProbe::shared()
{
    static GridInputProbe* probe = new GridInputProbe(
        LiveCSVSink::openFromEnvironment("TARVO_GRID_INPUT_PROBE", QStringLiteral("GRID_INPUT_PROBE"), 3,
                                         2048)); // lives until the process ends
    return *probe;
}

bool GridInputProbe::isArmed()
{
    return shared().sink_ != nullptr;
}

void GridInputProbe::armIfRequested()
{
    if (!isArmed())
        return;
    GridInputRecorder::sink = [](const GridInputRecorder::Event& event) { shared().handle(event); };
}

void GridInputProbe::flush()
{
    if (const std::shared_ptr<LiveCSVSink>& sink = shared().sink_)
        sink->flush();
}

void GridInputProbe::write(const QString& name, const QString& id, const QString& detail)
{
    if (sink_)
        sink_->append(name, id, detail);
}

void GridInputProbe::handle(const GridInputRecorder::Event& event)
{
    std::lock_guard guard(lock_);
    if (const auto* input = std::get_if<GridInputRecorder::Input>(&event)) {
        // An input that arrives before the previous one was painted ends the old interval here, so
        // begin and end stay paired; that earlier input gets no paint row.
        if (openSpan_)
            PerfSignpost::end(spanName, *openSpan_);
        pendingID_ = input->id;
        didPaintPending_ = false;
        openSpan_ = PerfSignpost::begin(spanName);
        write(QStringLiteral("input"), input->id, input->detail);
    } else if (const auto* model = std::get_if<GridInputRecorder::Model>(&event)) {
        write(QStringLiteral("model"), model->id, QString());
    } else if (const auto* cell = std::get_if<GridInputRecorder::Cell>(&event)) {
        // Cells may be drawn repeatedly, so only the first match after an input counts. Before any
        // input pendingID_ is empty and nothing matches.
        if (didPaintPending_ ||
            !GridInputPaintCriteria::isPainted(pendingID_, cell->id, cell->isActive, cell->hasImage))
            return;
        didPaintPending_ = true;
        if (openSpan_) {
            PerfSignpost::end(spanName, *openSpan_);
            openSpan_.reset();
        }
        write(QStringLiteral("paint"), cell->id, QString());
    }
}

} // namespace tarvo
