#pragma once
// Where the sibling studio application is and where to read about it. Stateless: the studio is
// looked for afresh at every call.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarvo::StudioLocator {

// The studio, when it can be found: its desktop entry, else the first candidate that exists.
std::optional<QString> veskURL();
bool veskAvailable();
// A found entry is taken as it is, without an existence test of its own.
std::optional<QString> resolveVeskURL(const std::function<std::optional<QString>()>& bundleLookup,
                                      const QStringList& candidatePaths,
                                      const std::function<bool(const QString&)>& pathExists);
// The studio application's product page.
QString veskProductURL();

} // namespace tarvo::StudioLocator
