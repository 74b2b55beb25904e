#pragma once
// The system log (syslog) for the few failures the user must be able to find afterwards. Every
// line is written at error level and carries its category, "[persistence] ...", since syslog
// itself knows only the program's name.

#include <QString>

#include <functional>

namespace tarvo::SystemLog {

// Writes one error-level line. Callable from any thread.
void error(const QString& category, const QString& message);

// Tests see every line written from here on (category, message); an empty function ends it.
void setObserverForTesting(std::function<void(const QString& category, const QString& message)> observer);

} // namespace tarvo::SystemLog
