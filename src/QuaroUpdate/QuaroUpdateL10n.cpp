#include "QuaroUpdate/QuaroUpdateL10n.h"

#include "Localization/L10nFormat.h"
#include "Localization/StringsTable.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace quaro::QuaroUpdateL10n {

namespace {

constexpr std::array keys{
    Key::checkForUpdates,
    Key::offerTitle,
    Key::offerHeadline,
    Key::offerMessage,
    Key::offerInstall,
    Key::offerLater,
    Key::offerElsewhereLink,
    Key::offerElsewhereSystem,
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
    Key::errorFeed,
    Key::errorArchiveSize,
    Key::errorSignature,
    Key::errorInstall,
    Key::errorCancelled,
};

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

Failure syntax(qsizetype offset, const QString& expected)
{
    Failure f = failure(Failure::Kind::catalogSyntax);
    f.offset = offset;
    f.expected = expected;
    return f;
}

// Reads the keys of a strings file the strict way, independently of the strings parser, so that
// what one parser would quietly accept the other refuses. Positions are reported in characters
// (grapheme clusters) as a reader counts them in an editor.
class StringsCatalogScanner {
public:
    explicit StringsCatalogScanner(const QString& text) : s_(text) {}

    std::expected<QStringList, Failure> scanKeys()
    {
        QStringList keys;
        if (auto skipped = skipTrivia(); !skipped)
            return std::unexpected(skipped.error());
        while (i_ < s_.size()) {
            const qsizetype keyStart = i_;
            auto key = quotedToken();
            if (!key)
                return std::unexpected(key.error());
            if (auto error = expect(u'=', QStringLiteral("'=' after localization key")))
                return std::unexpected(*error);
            if (auto skipped = skipTrivia(); !skipped)
                return std::unexpected(skipped.error());
            if (auto value = quotedToken(); !value)
                return std::unexpected(value.error());
            if (auto error = expect(u';', QStringLiteral("';' after localization value")))
                return std::unexpected(*error);
            auto decoded = decodeKeyToken(*key, keyStart);
            if (!decoded)
                return std::unexpected(decoded.error());
            keys.append(*decoded);
            if (auto skipped = skipTrivia(); !skipped)
                return std::unexpected(skipped.error());
        }
        return keys;
    }

private:
    qsizetype characters(qsizetype utf16) const
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s_);
        qsizetype count = 0;
        while (finder.toNextBoundary() != -1 && finder.position() <= utf16)
            ++count;
        return count;
    }

    std::optional<Failure> expect(char16_t c, const QString& what)
    {
        if (auto skipped = skipTrivia(); !skipped)
            return skipped.error();
        if (i_ >= s_.size() || s_[i_] != c)
            return syntax(characters(i_), what);
        ++i_;
        return std::nullopt;
    }

    std::expected<void, Failure> skipTrivia()
    {
        while (i_ < s_.size()) {
            const QChar c = s_[i_];
            if (c.isSpace() || c == QChar(0xFEFF)) {
                ++i_;
            } else if (c == u'/' && i_ + 1 < s_.size() && s_[i_ + 1] == u'*') {
                const qsizetype end = s_.indexOf(QLatin1String("*/"), i_ + 2);
                if (end < 0)
                    return std::unexpected(syntax(characters(i_ + 2), QStringLiteral("closing '*/'")));
                i_ = end + 2;
            } else if (c == u'/' && i_ + 1 < s_.size() && s_[i_ + 1] == u'/') {
                while (i_ < s_.size() && s_[i_] != u'\n' && s_[i_] != u'\r')
                    ++i_;
            } else {
                break;
            }
        }
        return {};
    }

    // The token from its opening to its closing quote, both included.
    std::expected<QString, Failure> quotedToken()
    {
        if (i_ >= s_.size() || s_[i_] != u'"')
            return std::unexpected(syntax(characters(i_), QStringLiteral("quoted string")));
        const qsizetype start = i_++;
        while (i_ < s_.size()) {
            const QChar c = s_[i_];
            if (c == u'\\') {
                if (i_ + 1 >= s_.size())
                    return std::unexpected(
                        syntax(characters(s_.size()), QStringLiteral("escaped character")));
                i_ += 2;
            } else if (c == u'\n' || c == u'\r') {
                return std::unexpected(
                    syntax(characters(i_), QStringLiteral("closing quote before newline")));
            } else if (c == u'"') {
                ++i_;
                return s_.mid(start, i_ - start);
            } else {
                ++i_;
            }
        }
        return std::unexpected(syntax(characters(s_.size()), QStringLiteral("closing quote")));
    }

    // The key as the strings parser reads it, so that both agree on every escape.
    std::expected<QString, Failure> decodeKeyToken(const QString& token, qsizetype keyStart) const
    {
        const auto parsed = tarvo::StringsTable::parse((token + QStringLiteral(" = \"\";")).toUtf8());
        if (!parsed)
            return std::unexpected(
                syntax(characters(keyStart), QStringLiteral("valid key string escape syntax")));
        if (parsed->size() != 1)
            return std::unexpected(syntax(characters(keyStart), QStringLiteral("valid localization key")));
        return parsed->begin().key();
    }

    const QString& s_;
    qsizetype i_ = 0;
};

std::optional<QString> readUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // A leading byte-order mark stays in the text, where the scanner takes it as trivia.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

struct Loaded {
    std::expected<QMap<QString, QString>, Failure> table;
};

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

std::span<const Key> allKeys()
{
    return keys;
}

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
    case Key::errorFeed:
        return QStringLiteral("update.error.feed");
    case Key::errorArchiveSize:
        return QStringLiteral("update.error.size");
    case Key::errorSignature:
        return QStringLiteral("update.error.signature");
    case Key::errorInstall:
        return QStringLiteral("update.error.install");
    case Key::errorCancelled:
        return QStringLiteral("update.error.cancelled");
    }
    return {};
}

FormatSignature expectedFormatSignature(Key key)
{
    switch (key) {
    case Key::offerMessage:
    case Key::offerElsewhereLink:
        return texts(2);
    case Key::offerElsewhereSystem:
    case Key::installed:
    case Key::upToDateMessage:
    case Key::errorInsecureFeed:
    case Key::errorInsecureRedirect:
    case Key::errorNetwork:
    case Key::errorFeed:
    case Key::errorInstall:
        return texts(1);
    default:
        return {};
    }
}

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
    }
    return {};
}

void fail(const Failure& failure)
{
    const QByteArray message =
        (QStringLiteral("QuaroUpdate localization invariant failed: ") + failure.description()).toUtf8();
    std::fprintf(stderr, "%s\n", message.constData());
    std::fflush(stderr);
    std::abort();
}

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
    if (expectedFormatSignature(key).size() != args.size()) {
        Failure f = failure(Failure::Kind::invocationMismatch);
        f.key = rawValue(key);
        fail(f);
    }
    QList<tarvo::L10nArg> arguments;
    for (const QString& arg : args)
        arguments.append(arg);
    // The table was checked against the key's signature, so the text always takes these arguments.
    return tarvo::L10nFormat::format(lookup(key), std::span(arguments.data(), arguments.size()), QLocale())
        .value_or(lookup(key));
}

bool containsCatalog(const QString& bundle)
{
    for (const QString& language : supportedLocalizations)
        if (!QFileInfo(bundle + u'/' + language + QStringLiteral("/Localizable.strings")).isFile())
            return false;
    return true;
}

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
    auto keys = scanUniqueCatalogKeys(*text);
    if (!keys)
        return std::unexpected(keys.error());
    const auto parsed = tarvo::StringsTable::parse(text->toUtf8());
    if (!parsed)
        return std::unexpected(failure(Failure::Kind::tableMalformed));
    QMap<QString, QString> table;
    for (auto it = parsed->cbegin(); it != parsed->cend(); ++it)
        table.insert(it.key(), it.value());
    if (keys->size() != table.size() ||
        QSet<QString>(keys->cbegin(), keys->cend()) != QSet<QString>(table.keyBegin(), table.keyEnd()))
        return std::unexpected(failure(Failure::Kind::tableMalformed));
    if (auto valid = validateTable(table); !valid)
        return std::unexpected(valid.error());
    return table;
}

std::expected<QStringList, Failure> scanCatalogKeys(const QString& text)
{
    return StringsCatalogScanner(text).scanKeys();
}

std::expected<QStringList, Failure> scanUniqueCatalogKeys(const QString& text)
{
    auto keys = scanCatalogKeys(text);
    if (!keys)
        return keys;
    QSet<QString> seen;
    QSet<QString> repeated;
    for (const QString& key : *keys)
        if (seen.contains(key))
            repeated.insert(key);
        else
            seen.insert(key);
    if (!repeated.isEmpty()) {
        Failure f = failure(Failure::Kind::duplicateKeys);
        f.keys = QStringList(repeated.cbegin(), repeated.cend());
        f.keys.sort();
        return std::unexpected(f);
    }
    return keys;
}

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

std::expected<FormatSignature, QString> printfSignature(const QString& value, bool rejectUnmatchedPercents)
{
    if (value.isEmpty())
        return FormatSignature{};
    static const QRegularExpression pattern(
        QStringLiteral("%([1-9][0-9]*\\$)?[-+#0']*(?:(\\*([1-9][0-9]*\\$)?)|([0-9]+))?"
                       "(?:\\.(?:(\\*([1-9][0-9]*\\$)?)|([0-9]+)))?(hh|h|ll|l|j|z|t|L|q)?"
                       "([@diuoxXfFeEgGaAcCsSpn])"));

    struct Argument {
        std::optional<int> position;
        QString type;
    };
    QList<Argument> arguments;

    // A number of a group, within its limit; the group's own text without a trailing "$".
    auto number = [&](const QRegularExpressionMatch& match, int group, int limit,
                      const char* kind) -> std::expected<std::optional<int>, QString> {
        if (!match.hasCaptured(group))
            return std::optional<int>{};
        QString digits = match.captured(group);
        if (digits.endsWith(u'$'))
            digits.chop(1);
        bool ok = false;
        const qlonglong parsed = digits.toLongLong(&ok);
        if (!ok || parsed > limit)
            return std::unexpected(QString::fromLatin1(kind) +
                                   QStringLiteral(" is out of the supported range at UTF-16 offset ") +
                                   QString::number(match.capturedStart(group)));
        return std::optional<int>(static_cast<int>(parsed));
    };

    qsizetype at = 0;
    for (;;) {
        const qsizetype percent = value.indexOf(u'%', at);
        if (percent < 0)
            break;
        if (percent + 1 < value.size() && value[percent + 1] == u'%') {
            at = percent + 2;
            continue;
        }
        const QRegularExpressionMatch match = pattern.match(value, percent, QRegularExpression::NormalMatch,
                                                            QRegularExpression::AnchorAtOffsetMatchOption);
        if (!match.hasMatch()) {
            if (rejectUnmatchedPercents)
                return std::unexpected(
                    QStringLiteral("unsupported or malformed percent sequence at UTF-16 offset ") +
                    QString::number(percent));
            at = percent + 1;
            continue;
        }
        if (auto width = number(match, 4, 10000, "field width"); !width)
            return std::unexpected(width.error());
        if (auto precision = number(match, 7, 10000, "precision"); !precision)
            return std::unexpected(precision.error());
        for (auto [star, position] : {std::pair{2, 3}, std::pair{5, 6}}) {
            if (!match.hasCaptured(star))
                continue;
            auto starPosition = number(match, position, 64, "argument position");
            if (!starPosition)
                return std::unexpected(starPosition.error());
            arguments.append({*starPosition, QStringLiteral("*")});
        }
        auto valuePosition = number(match, 1, 64, "argument position");
        if (!valuePosition)
            return std::unexpected(valuePosition.error());
        arguments.append({*valuePosition, match.captured(8) + match.captured(9)});
        at = match.capturedEnd(0);
    }

    bool positional = false;
    bool sequential = false;
    for (const Argument& argument : arguments)
        (argument.position ? positional : sequential) = true;
    if (positional && sequential)
        return std::unexpected(QStringLiteral("mixed positional and sequential arguments"));

    FormatSignature signature;
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const int position = arguments[index].position.value_or(static_cast<int>(index) + 1);
        const QString& type = arguments[index].type;
        if (const auto it = signature.constFind(position); it != signature.cend() && *it != type)
            return std::unexpected(QStringLiteral("argument ") + QString::number(position) +
                                   QStringLiteral(" is both ") + *it + QStringLiteral(" and ") + type);
        signature.insert(position, type);
    }
    return signature;
}

} // namespace quaro::QuaroUpdateL10n
