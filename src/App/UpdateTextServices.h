#pragma once
// The application's text services for the update package: its tables are read by the
// application's strings reader and filled by its formatter, as the application's own texts are.

#include "QuaroUpdate/QuaroUpdateTextServices.h"

namespace tarvo {

class UpdateTextServices final : public quaro::QuaroUpdateTextServices {
public:
    // The one instance, given to the package at start-up.
    static const UpdateTextServices& shared();
    // Gives the shared instance to the update package.
    static void install();

    std::optional<QHash<QString, QString>> parseStringsTable(const QByteArray& bytes) const override;
    std::optional<QString> format(const QString& format, const QStringList& args,
                                  const QLocale& locale) const override;
};

} // namespace tarvo
