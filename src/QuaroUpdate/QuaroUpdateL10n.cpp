/*
 * Supplies the update dialogs' texts from Localizable.strings tables held in Qt resources. The
 * first lookup loads and checks the tables of all supported languages, then keeps the one that
 * fits the user's interface languages for the rest of the process. Loading functions hand a
 * Failure back to their caller, while the lookups turn it into a message on stderr and an abort.
 * Parsing and formatting go through text services given from outside, so useTextServices must be
 * called before the first tr or trf.
 */
#include "QuaroUpdate/QuaroUpdateL10n.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace quaro::QuaroUpdateL10n {

namespace {

// The keys validation walks through. A key left out here is not demanded of the tables, and its
// entry in a table is reported as extra, so a new key needs a line here, a string in rawValue, an
// entry in every language's table and, if it takes arguments, a case in expectedFormatSignature.
constexpr std::array keys{
    Key::checkForUpdates,
    Key::offerTitle,
    Key::offerHeadline,
    Key::offerMessage,
    Key::offerInstall,
    Key::offerLater,
    Key::offerElsewhereLink,
    Key::offerElsewhereSystem,
    Key::offerUnsignedArchive,
    Key::offerInvalidArchive,
    Key::offerNoArchive,
    Key::offerGetFrom,
    Key::checking,
    Key::downloading,
    Key::cancel,
    Key::installed,
    Key::upToDateHeadline,
    Key::upToDateMessage,
    Key::failedHeadline,
    Key::ok,
    Key::errorNoFeed,
    Key::errorInsecureFeed,
    Key::errorInsecureRedirect,
    Key::errorNetwork,
    Key::errorFeedTooLarge,
    Key::errorArchiveSize,
    Key::errorSignature,
    Key::errorInstall,
    Key::errorCancelled,
    Key::checkFailedHeadline,
    Key::checkFailedOffline,
    Key::checkFailedNotFound,
    Key::checkFailedNoAnswer,
    Key::checkFailedUnavailable,
    Key::checkFailedUntrusted,
    Key::checkFailedUnreadable,
};

// Builds the signature of a text that takes count string arguments, numbered from 1 as printf
// positions are: texts(2) gives {1: "@", 2: "@"}.
FormatSignature texts(int count)
{
    FormatSignature signature;
    for (int position = 1; position <= count; ++position)
        signature.insert(position, QStringLiteral("@"));
    return signature;
}

QString quoted(const QString& text)
{
    QString escaped = text;
    // Backslashes are doubled before quotes are escaped. In the other order the backslash just
    // added in front of a quote would be doubled too.
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + u'"';
}

QString describe(const QStringList& list)
{
    QStringList items;
    for (const QString& item : list)
        items.append(quoted(item));
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}

QString describe(const FormatSignature& map)
{
    // An empty map is written [:] so that in a message it can be told from an empty list, which
    // comes out as [].
    if (map.isEmpty())
        return QStringLiteral("[:]");
    QStringList items;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        items.append(QString::number(it.key()) + QStringLiteral(": ") + quoted(it.value()));
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}

Failure failure(Failure::Kind kind)
{
    Failure f;
    f.kind = kind;
    return f;
}

// Returns nothing when the file cannot be opened, when reading breaks off or when the bytes are
// not valid UTF-8, so a damaged table is refused instead of being shown with replacement
// characters.
std::optional<QString> readUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll cannot report an error itself and may return only part of the data, so the file's
    // error state is asked afterwards.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // A leading byte-order mark stays in the text, where the scanner takes it as trivia.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // decode returns a lazy proxy, and the conversion runs when it is assigned to a QString. With
    // auto here, hasError below would be asked before anything had been decoded.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Not owned: the object handed to useTextServices must outlive every lookup. Atomic, so that it
// may be set on one thread and read on another.
std::atomic<const QuaroUpdateTextServices*> givenTextServices{nullptr};

struct Loaded {
    std::expected<QMap<QString, QString>, Failure> table;
};

// Loads the table on first use. Initialisation of a local static is thread-safe and happens once,
// so a later change of the locale does not change the language, and a failure is kept as well.
// Nothing called during the load may call tr or trf, because re-entering the initialisation is
// undefined behaviour.
const Loaded& loaded()
{
    static const Loaded once{[] {
        const QString bundle = resourceBundle();
        QStringList available;
        for (const QString& language : supportedLocalizations)
            if (QFileInfo::exists(bundle + u'/' + language + QStringLiteral("/Localizable.strings")))
                available.append(language);
        return loadAndValidateBundle(bundle, localization(QLocale().uiLanguages(), available));
    }()};
    return once;
}

// Past this point the table is known to be valid: a failed load ends the process here, so callers
// need no error path.
const QMap<QString, QString>& table()
{
    const Loaded& state = loaded();
    if (!state.table)
        fail(state.table.error());
    return *state.table;
}

QString lookup(Key key)
{
    const QString raw = rawValue(key);
    const auto& texts = table();
    const auto it = texts.constFind(raw);
    // A validated table holds every key listed in keys, so this is reached only by a key missing
    // from that list.
    if (it == texts.cend()) {
        Failure f = failure(Failure::Kind::keySetMismatch);
        f.missing = {raw};
        fail(f);
    }
    return *it;
}

} // namespace

QString resourceBundle()
{
    return QStringLiteral(":/quaro-update/strings");
}

// Keeps the address, not a copy. A second call changes who formats from then on, but a table
// already loaded stays as it was parsed.
void useTextServices(const QuaroUpdateTextServices& services)
{
    givenTextServices.store(&services);
}

const QuaroUpdateTextServices& textServices()
{
    const QuaroUpdateTextServices* services = givenTextServices.load();
    if (!services)
        fail(failure(Failure::Kind::noTextServices));
    return *services;
}

std::span<const Key> allKeys()
{
    return keys;
}

// Maps a key to its name in the tables; the two must match to the letter, or validation reports
// the name as missing. The switch has no default so that compilers can warn about a key without a
// case.
QString rawValue(Key key)
{
    switch (key) {
    case Key::checkForUpdates:
        return QStringLiteral("update.action.check");
    case Key::offerTitle:
        return QStringLiteral("update.offer.title");
    case Key::offerHeadline:
        return QStringLiteral("update.offer.headline");
    case Key::offerMessage:
        return QStringLiteral("update.offer.message");
    case Key::offerInstall:
        return QStringLiteral("update.offer.install");
    case Key::offerLater:
        return QStringLiteral("update.offer.later");
    case Key::offerElsewhereLink:
        return QStringLiteral("update.offer.elsewhere.link");
    case Key::offerElsewhereSystem:
        return QStringLiteral("update.offer.elsewhere.system");
    case Key::offerUnsignedArchive:
        return QStringLiteral("update.offer.unusable.unsigned");
    case Key::offerInvalidArchive:
        return QStringLiteral("update.offer.unusable.address");
    case Key::offerNoArchive:
        return QStringLiteral("update.offer.unusable.kind");
    case Key::offerGetFrom:
        return QStringLiteral("update.offer.getFrom");
    case Key::checking:
        return QStringLiteral("update.progress.checking");
    case Key::downloading:
        return QStringLiteral("update.progress.downloading");
    case Key::cancel:
        return QStringLiteral("update.progress.cancel");
    case Key::installed:
        return QStringLiteral("update.installed");
    case Key::upToDateHeadline:
        return QStringLiteral("update.uptodate.headline");
    case Key::upToDateMessage:
        return QStringLiteral("update.uptodate.message");
    case Key::failedHeadline:
        return QStringLiteral("update.failed.headline");
    case Key::ok:
        return QStringLiteral("update.ok");
    case Key::errorNoFeed:
        return QStringLiteral("update.error.nofeed");
    case Key::errorInsecureFeed:
        return QStringLiteral("update.error.insecure");
    case Key::errorInsecureRedirect:
        return QStringLiteral("update.error.insecureRedirect");
    case Key::errorNetwork:
        return QStringLiteral("update.error.network");
    case Key::errorFeedTooLarge:
        return QStringLiteral("update.error.feedTooLarge");
    case Key::errorArchiveSize:
        return QStringLiteral("update.error.size");
    case Key::errorSignature:
        return QStringLiteral("update.error.signature");
    case Key::errorInstall:
        return QStringLiteral("update.error.install");
    case Key::errorCancelled:
        return QStringLiteral("update.error.cancelled");
    case Key::checkFailedHeadline:
        return QStringLiteral("update.checkFailed.headline");
    case Key::checkFailedOffline:
        return QStringLiteral("update.checkFailed.offline");
    case Key::checkFailedNotFound:
        return QStringLiteral("update.checkFailed.notFound");
    case Key::checkFailedNoAnswer:
        return QStringLiteral("update.checkFailed.noAnswer");
    case Key::checkFailedUnavailable:
        return QStringLiteral("update.checkFailed.unavailable");
    case Key::checkFailedUntrusted:
        return QStringLiteral("update.checkFailed.untrusted");
    case Key::checkFailedUnreadable:
        return QStringLiteral("update.checkFailed.unreadable");
    }
    return {};
}

// The arguments each text must take, used both to check the tables and to check the calls of tr
// and trf. A key not listed counts as taking none, so forgetting one here makes its placeholders
// fail validation and trf abort when given arguments.
FormatSignature expectedFormatSignature(Key key)
{
    switch (key) {
    case Key::offerMessage:
    case Key::offerElsewhereLink:
        return texts(2);
    case Key::offerElsewhereSystem:
    case Key::offerUnsignedArchive:
    case Key::offerInvalidArchive:
    case Key::offerNoArchive:
    case Key::offerGetFrom:
    case Key::installed:
    case Key::upToDateMessage:
    case Key::errorInsecureFeed:
    case Key::errorInsecureRedirect:
    case Key::errorNetwork:
    case Key::errorFeedTooLarge:
    case Key::errorInstall:
        return texts(1);
    default:
        return {};
    }
}

// Each kind reads only its own fields, so whoever creates a Failure must fill in those its kind
// uses. The text is plain English and not looked up, because the table may be the very thing that
// failed. A text with one placeholder too few ends in: expected=[1: "@", 2: "@"]; actual=[1: "@"].
QString Failure::description() const
{
    switch (kind) {
    case Kind::missingPackagedBundle:
        return QStringLiteral("packaged resource bundle missing at ") +
               (path.isEmpty() ? QStringLiteral("<unavailable>") : path);
    case Kind::invalidPackagedBundle:
        return QStringLiteral("packaged resource bundle invalid at ") + path;
    case Kind::invalidModuleBundle:
        return QStringLiteral("module resource bundle invalid at ") + path;
    case Kind::tableMissing:
        return QStringLiteral("Localizable.strings missing in ") + path;
    case Kind::catalogSyntax:
        return QStringLiteral("Localizable.strings syntax error at character ") + QString::number(offset) +
               QStringLiteral("; expected ") + expected;
    case Kind::duplicateKeys:
        return QStringLiteral("duplicate localization keys: ") + describe(keys);
    case Kind::keySetMismatch:
        return QStringLiteral("localization key mismatch; missing=") + describe(missing) +
               QStringLiteral("; extra=") + describe(extra);
    case Kind::emptyValues:
        return QStringLiteral("empty localization values: ") + describe(keys);
    case Kind::invalidFormat:
        return QStringLiteral("invalid format for ") + key + QStringLiteral(": ") + reason;
    case Kind::placeholderMismatch:
        return QStringLiteral("placeholder mismatch for ") + key + QStringLiteral("; expected=") +
               describe(expectedSignature) + QStringLiteral("; actual=") + describe(actualSignature);
    case Kind::invocationMismatch:
        return QStringLiteral("localization helper invocation mismatch for ") + key;
    case Kind::tableUnreadable:
        return QStringLiteral("Localizable.strings unreadable");
    case Kind::tableMalformed:
        return QStringLiteral("Localizable.strings is not a string table");
    case Kind::noTextServices:
        return QStringLiteral("no text services were given");
    }
    return {};
}

void fail(const Failure& failure)
{
    const QByteArray message =
        (QStringLiteral("QuaroUpdate localization invariant failed: ") + failure.description()).toUtf8();
    std::fprintf(stderr, "%s\n", message.constData());
    // abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

// For texts without arguments. A key that takes some aborts here, since its placeholders would
// otherwise appear on screen unfilled.
QString tr(Key key)
{
    if (!expectedFormatSignature(key).isEmpty()) {
        Failure f = failure(Failure::Kind::invocationMismatch);
        f.key = rawValue(key);
        fail(f);
    }
    return lookup(key);
}

QString trf(Key key, const QStringList& args)
{
    // Only the number of arguments is compared; their order must follow the positions in the text,
    // args[0] being position 1.
    if (expectedFormatSignature(key).size() != args.size()) {
        Failure f = failure(Failure::Kind::invocationMismatch);
        f.key = rawValue(key);
        fail(f);
    }
    // The table was checked against the key's signature, so the text always takes these arguments.
    return textServices().format(lookup(key), args, QLocale()).value_or(lookup(key));
}

// True only if every supported language has its table: one missing translation makes the whole
// bundle invalid.
bool containsCatalog(const QString& bundle)
{
    for (const QString& language : supportedLocalizations)
        if (!QFileInfo(bundle + u'/' + language + QStringLiteral("/Localizable.strings")).isFile())
            return false;
    return true;
}

// Picks the language to show. The languages kept follow the order of supportedLocalizations, which
// decides the last resort when neither a preference nor the fallback is available.
QString localization(const QStringList& preferred, const QStringList& availableLocalizations)
{
    QStringList kept;
    for (const QString& language : supportedLocalizations)
        if (availableLocalizations.contains(language))
            kept.append(language);
    if (kept.isEmpty())
        return fallbackLocalization;
    // The first preference whose language, without its region or script, is one we have.
    for (const QString& language : preferred) {
        // Cuts at the first hyphen or underscore, so "de-AT" and "de_AT" both become "de". The
        // preferences are tried in the user's order, and one without a table is passed over.
        const QString base = language.section(u'-', 0, 0).section(u'_', 0, 0).toLower();
        if (kept.contains(base))
            return base;
    }
    return kept.contains(fallbackLocalization) ? fallbackLocalization : kept.first();
}

std::expected<QMap<QString, QString>, Failure> loadAndValidateBundle(const QString& bundle,
                                                                     const QString& localization)
{
    if (!containsCatalog(bundle)) {
        Failure f = failure(Failure::Kind::invalidModuleBundle);
        f.path = bundle;
        return std::unexpected(f);
    }
    // Every table is checked, not only the one shown, so a broken translation is found in any
    // language's session.
    std::expected<QMap<QString, QString>, Failure> chosen =
        std::unexpected(failure(Failure::Kind::tableMissing));
    // The first broken table ends the loop, even if it is not the one asked for. If localization
    // is not a supported language, chosen keeps its tableMissing failure and gets the bundle's
    // path below.
    for (const QString& language : supportedLocalizations) {
        auto table = loadAndValidateTable(bundle, language);
        if (!table)
            return table;
        if (language == localization)
            chosen = std::move(table);
    }
    if (!chosen)
        chosen.error().path = bundle;
    return chosen;
}

std::expected<QMap<QString, QString>, Failure> loadAndValidateTable(const QString& bundle,
                                                                    const QString& localization)
{
    const QString path = bundle + u'/' + localization + QStringLiteral("/Localizable.strings");
    if (!QFileInfo(path).isFile()) {
        Failure f = failure(Failure::Kind::tableMissing);
        f.path = bundle;
        return std::unexpected(f);
    }
    const std::optional<QString> text = readUtf8(path);
    if (!text)
        return std::unexpected(failure(Failure::Kind::tableUnreadable));
    // The text is scanned before it is parsed because the parsed result is a map, in which a
    // repeated key would no longer be visible, and because the scanner's own Failure is passed on
    // as it is.
    auto keys = scanUniqueCatalogKeys(*text);
    if (!keys)
        return std::unexpected(keys.error());
    const auto parsed = textServices().parseStringsTable(text->toUtf8());
    if (!parsed)
        return std::unexpected(failure(Failure::Kind::tableMalformed));
    QMap<QString, QString> table;
    for (auto it = parsed->cbegin(); it != parsed->cend(); ++it)
        table.insert(it.key(), it.value());
    // The scanner and the parser must agree on the keys. Sets drop repeats, so the sizes are
    // compared as well: scanned keys a, a, b against a table of a, b give equal sets but sizes 3
    // and 2.
    if (keys->size() != table.size() ||
        QSet<QString>(keys->cbegin(), keys->cend()) != QSet<QString>(table.keyBegin(), table.keyEnd()))
        return std::unexpected(failure(Failure::Kind::tableMalformed));
    if (auto valid = validateTable(table); !valid)
        return std::unexpected(valid.error());
    return table;
}

// The steps run from keys to blanks to formats, and the first that fails is reported. The format
// check relies on the first step: value() returns an empty string for an absent key, which would
// hide the real cause.
std::expected<void, Failure> validateTable(const QMap<QString, QString>& table)
{
    QStringList missing;
    QSet<QString> known;
    for (Key key : allKeys()) {
        known.insert(rawValue(key));
        if (!table.contains(rawValue(key)))
            missing.append(rawValue(key));
    }
    QStringList extra;
    for (auto it = table.keyBegin(); it != table.keyEnd(); ++it)
        if (!known.contains(*it))
            extra.append(*it);
    if (!missing.isEmpty() || !extra.isEmpty()) {
        Failure f = failure(Failure::Kind::keySetMismatch);
        missing.sort();
        extra.sort();
        f.missing = missing;
        f.extra = extra;
        return std::unexpected(f);
    }

    QStringList blank;
    // Text of nothing but white space counts as empty, since it would leave a blank label or
    // button.
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        if (it.value().trimmed().isEmpty())
            blank.append(it.key());
    if (!blank.isEmpty()) {
        Failure f = failure(Failure::Kind::emptyValues);
        f.keys = blank; // the map iterates in key order
        return std::unexpected(f);
    }

    for (Key key : allKeys()) {
        const FormatSignature expected = expectedFormatSignature(key);
        // The flag is true for keys that take arguments. Signatures map positions to types, so
        // equality does not depend on the order in which a translation uses its arguments.
        auto actual = printfSignature(table.value(rawValue(key)), !expected.isEmpty());
        if (!actual) {
            Failure f = failure(Failure::Kind::invalidFormat);
            f.key = rawValue(key);
            f.reason = actual.error();
            return std::unexpected(f);
        }
        if (*actual != expected) {
            Failure f = failure(Failure::Kind::placeholderMismatch);
            f.key = rawValue(key);
            f.expectedSignature = expected;
            f.actualSignature = *actual;
            return std::unexpected(f);
        }
    }
    return {};
}

} // namespace quaro::QuaroUpdateL10n
