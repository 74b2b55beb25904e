/*
 * Hands the update package a stateless adapter that passes table parsing to StringsTable and
 * formatting to L10nFormat.
 */
#include "App/UpdateTextServices.h"

#include "Localization/L10nFormat.h"
#include "Localization/StringsTable.h"
#include "QuaroUpdate/QuaroUpdateL10n.h"

#include <QList>

#include <span>

namespace tarvo {

const UpdateTextServices& UpdateTextServices::shared()
{
    // Built on first use and kept until the process exits, so the reference given out by install
    // stays valid.
    static const UpdateTextServices instance;
    return instance;
}

void UpdateTextServices::install()
{
    quaro::QuaroUpdateL10n::useTextServices(shared());
}

std::optional<QHash<QString, QString>> UpdateTextServices::parseStringsTable(const QByteArray& bytes) const
{
    return StringsTable::parse(bytes);
}

std::optional<QString> UpdateTextServices::format(const QString& format, const QStringList& args,
                                                  const QLocale& locale) const
{
    QList<L10nArg> arguments;
    for (const QString& arg : args)
        arguments.append(arg);
    // The span only borrows the list, which outlives the call.
    return L10nFormat::format(format, std::span(arguments.data(), arguments.size()), locale);
}

} // namespace tarvo
