#pragma once
// What the metrics that run the real pipeline share beyond the benchmark frame: diagnostic lines,
// waiting while the GUI thread's event loop turns, and fresh names for fixture folders.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tarvo::PerfProbe {

// One line on standard error: the text and a line feed, written out at once.
void writeErrorLine(const QString& text);

// Lets `milliseconds` pass while the event loop of this (the GUI) thread turns, so timers, queued
// calls and finished futures of the state make progress meanwhile.
void sleepTurningEvents(int milliseconds);

// A new UUID in its upper-case text form, 36 characters.
QString upperUUID();

// Milliseconds from `start` (seconds of now()) until now.
double elapsedMs(double start);

} // namespace tarvo::PerfProbe
