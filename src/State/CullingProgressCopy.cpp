/*
 * Builds the progress texts from the decided, total, select and reject counts. Each public
 * function puts its choice of language into a Wording, empty for the current one, and hands it to
 * the overload of the same name in the unnamed namespace, which does the work. Since lookup and
 * number format both come from that Wording, words and digits follow the same locale. The
 * accessibility value reuses the toolbar's short text, so the two cannot drift apart.
 */
#include "State/CullingProgressCopy.h"

#include "Localization/L10n.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <span>

namespace tarvo::CullingProgressCopy {

namespace {

constexpr const char* progressComment = "Toolbar cull progress";
const QString separator = QStringLiteral(" \u00B7 ");

// Where the texts come from and how numbers are written: the current language and locale, or
// the named ones.
struct Wording {
    std::optional<QString> localeID;

    QString tr(const QString& key, const char* comment) const
    {
        return localeID ? L10n::tr(key, *localeID, comment) : L10n::tr(key, comment);
    }
    QLocale locale() const { return localeID ? QLocale(*localeID) : QLocale(); }
    QString trf(const QString& key, std::initializer_list<L10nArg> args, const char* comment) const
    {
        // Without a named locale L10n::trf does both lookup and formatting; the steps below do the
        // same for a named one.
        if (!localeID)
            return L10n::trf(key, QList<L10nArg>(args), comment);
        const std::span<const L10nArg> span(args.begin(), args.size());
        const QString text = tr(key, comment);
        if (std::optional<QString> formatted = L10nFormat::format(text, span, locale()))
            return *formatted;
        // A translation that cannot be formatted with these arguments gives way to the key, which
        // is itself the English wording; if that fails too, the key is returned with its
        // placeholders.
        return L10nFormat::format(key, span, locale()).value_or(key);
    }
    // With the locale's grouping, such as 1,250.
    QString integer(int value) const
    {
        // Changes a copy and clears only the flag that omits separators, keeping the other number
        // options. The C locale sets that flag by default and would otherwise write 1250.
        QLocale numbers = locale();
        numbers.setNumberOptions(numbers.numberOptions() & ~QLocale::OmitGroupSeparator);
        return numbers.toString(value);
    }
};

QString selectCount(int count, const Wording& w)
{
    // Only exactly 1 takes the singular key, so 0 reads "0 Selects".
    return w.trf(count == 1 ? QStringLiteral("%lld Select") : QStringLiteral("%lld Selects"), {count},
                 progressComment);
}

QString rejectCount(int count, const Wording& w)
{
    return w.trf(count == 1 ? QStringLiteral("%lld Reject") : QStringLiteral("%lld Rejects"), {count},
                 progressComment);
}

QString visibleValue(const TarvoProgress& p, const Wording& w)
{
    QStringList parts{w.integer(p.decided) + QStringLiteral(" / ") + w.integer(p.total)};
    if (p.selects >= 1)
        parts << selectCount(p.selects, w);
    // The count goes into the text as an already grouped string, hence %@ and not %lld. With 5 of
    // 5 decided nothing remains and the text ends in "done", as it does for 0 of 0 or when decided
    // exceeds total, so no negative number is shown.
    const int remaining = p.total - p.decided;
    if (remaining < 1)
        parts << w.tr(QStringLiteral("done"), progressComment);
    else
        parts << w.trf(QStringLiteral("%@ left"), {w.integer(remaining)}, progressComment);
    return parts.join(separator);
}

// The arguments must keep the order of the placeholders; the two %@ take complete, already
// translated count phrases. Unlike the short text, this one names selects and rejects even at 0,
// and holds the number left at 0 or above.
QString accessibilityHelp(const TarvoProgress& p, const Wording& w)
{
    return w.trf(
        QStringLiteral("Culling progress: %lld of %lld frames triaged \u00B7 %@ \u00B7 %@ \u00B7 %lld left"),
        {p.decided, p.total, selectCount(p.selects, w), rejectCount(p.rejects, w),
         std::max(p.total - p.decided, 0)},
        progressComment);
}

AccessibilitySemantics accessibilitySemantics(const TarvoProgress& p, const Wording& w)
{
    return {w.tr(QStringLiteral("Culling progress"), "Toolbar cull progress accessibility"),
            visibleValue(p, w), accessibilityHelp(p, w)};
}

} // namespace

QString visibleValue(const TarvoProgress& progress)
{
    return visibleValue(progress, Wording{});
}
QString visibleValue(const TarvoProgress& progress, const QString& localeID)
{
    return visibleValue(progress, Wording{localeID});
}
QString accessibilityHelp(const TarvoProgress& progress)
{
    return accessibilityHelp(progress, Wording{});
}
QString accessibilityHelp(const TarvoProgress& progress, const QString& localeID)
{
    return accessibilityHelp(progress, Wording{localeID});
}
AccessibilitySemantics accessibilitySemantics(const TarvoProgress& progress)
{
    return accessibilitySemantics(progress, Wording{});
}
AccessibilitySemantics accessibilitySemantics(const TarvoProgress& progress, const QString& localeID)
{
    return accessibilitySemantics(progress, Wording{localeID});
}
QString selectCount(int count)
{
    return selectCount(count, Wording{});
}
QString selectCount(int count, const QString& localeID)
{
    return selectCount(count, Wording{localeID});
}
QString rejectCount(int count)
{
    return rejectCount(count, Wording{});
}
QString rejectCount(int count, const QString& localeID)
{
    return rejectCount(count, Wording{localeID});
}

} // namespace tarvo::CullingProgressCopy
