/*
 * Reads an RSS feed into items, orders version strings and picks the item to offer. parse() goes
 * through the XML once and fills one open item at a time; fault() tells usable enclosures from
 * refused ones, and parseVersion() decides whether a finished item is kept. bestItem() then
 * filters such a list by channel and by compareVersions(), which rests on the same parseVersion(),
 * so an item that parse() kept can be compared later. Nothing is remembered between calls.
 */
#include "QuaroUpdate/AppcastFeed.h"

#include <QStringList>
#include <QXmlStreamReader>

namespace quaro {

// The first match wins and is handed out as a copy, so it may outlive the item.
std::optional<AppcastArchive> AppcastItem::archive(const QString& installation) const
{
    for (const AppcastArchive& archive : archives)
        if (archive.installation == installation)
            return archive;
    return std::nullopt;
}

} // namespace quaro

namespace quaro::AppcastFeed {

namespace {

// "1.10-beta.2" becomes core {1, 10} and preRelease {"beta", "2"}; an empty preRelease means a
// release.
struct Version {
    QList<qulonglong> core;
    QStringList preRelease;
};

// ASCII digits only: toULongLong() alone would also take a sign, as in "+5".
bool isNumber(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

std::optional<Version> parseVersion(QString text)
{
    text = text.trimmed();
    // Cut before the dash is looked for: "1.2+a-b" is the release 1.2, not a pre-release.
    if (const qsizetype plus = text.indexOf(u'+'); plus >= 0)
        text.truncate(plus);
    Version version;
    const qsizetype dash = text.indexOf(u'-');
    const QString core = dash >= 0 ? text.left(dash) : text;
    for (const QString& part : core.split(u'.')) {
        bool ok = false;
        const qulonglong number = part.toULongLong(&ok);
        // Refuses an empty part, as in "1..2" or an empty text, and a number too large for 64
        // bits.
        if (!isNumber(part) || !ok)
            return std::nullopt;
        version.core.append(number);
    }
    if (dash >= 0) {
        version.preRelease = text.mid(dash + 1).split(u'.');
        // "1.2-" and "1.2-beta..1" leave an empty identifier and are not versions.
        for (const QString& identifier : version.preRelease)
            if (identifier.isEmpty())
                return std::nullopt;
    }
    return version;
}

int sign(int order)
{
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compareIdentifiers(const QString& a, const QString& b)
{
    const bool numberA = isNumber(a);
    const bool numberB = isNumber(b);
    if (numberA && numberB) {
        // As digit strings without leading zeros, so that no length of number overflows.
        auto significant = [](const QString& digits) {
            // The last digit stays, so "000" becomes "0" and not an empty text.
            qsizetype first = 0;
            while (first + 1 < digits.size() && digits[first] == u'0')
                ++first;
            return digits.mid(first);
        };
        const QString x = significant(a);
        const QString y = significant(b);
        // With the zeros gone, more digits mean a greater number: "10" comes after "9", though as
        // text it would come before.
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        return sign(QString::compare(x, y));
    }
    if (numberA != numberB)
        return numberA ? -1 : 1; // numbers come before words
    return sign(QString::compare(a, b));
}

QString attribute(const QXmlStreamAttributes& attributes, const QString& name)
{
    // A plain attribute counts as much as one in our namespace; the first match in document order
    // wins, and a missing one reads as empty.
    for (const QXmlStreamAttribute& attribute : attributes)
        if (attribute.name() == name &&
            (attribute.namespaceUri().isEmpty() || attribute.namespaceUri() == appcastNamespace))
            return attribute.value().toString();
    return {};
}

// The first fault found is the one reported: an enclosure with neither address nor signature is
// refused as noAddress.
std::optional<RefusedArchive::Fault> fault(const AppcastArchive& archive)
{
    if (archive.installation != appImageArchive && archive.installation != folderArchive)
        return RefusedArchive::Fault::unknownInstallation;
    if (!archive.url.isValid() || archive.url.isRelative())
        return RefusedArchive::Fault::noAddress;
    if (archive.signature.size() != 64)
        return RefusedArchive::Fault::noSignature;
    return std::nullopt;
}

} // namespace

std::optional<int> compareVersions(const QString& a, const QString& b)
{
    const std::optional<Version> x = parseVersion(a);
    const std::optional<Version> y = parseVersion(b);
    if (!x || !y)
        return std::nullopt;
    // value(i, 0) fills up the shorter list, so "1.2" and "1.2.0" tie here and go on to the
    // pre-release rules.
    for (qsizetype i = 0; i < std::max(x->core.size(), y->core.size()); ++i) {
        const qulonglong l = x->core.value(i, 0);
        const qulonglong r = y->core.value(i, 0);
        if (l != r)
            return l < r ? -1 : 1;
    }
    if (x->preRelease.isEmpty() != y->preRelease.isEmpty())
        return x->preRelease.isEmpty() ? 1 : -1;
    for (qsizetype i = 0; i < std::min(x->preRelease.size(), y->preRelease.size()); ++i)
        if (const int order = compareIdentifiers(x->preRelease[i], y->preRelease[i]); order != 0)
            return order;
    // "beta" and "beta.1" agree as far as both go; the shorter one comes first.
    if (x->preRelease.size() != y->preRelease.size())
        return x->preRelease.size() < y->preRelease.size() ? -1 : 1;
    return 0;
}

std::expected<QList<AppcastItem>, QString> parse(const QByteArray& bytes)
{
    QXmlStreamReader xml(bytes);
    if (!xml.readNextStartElement())
        return std::unexpected(xml.hasError() ? xml.errorString() : QStringLiteral("the feed is empty"));
    if (xml.name() != u"rss" || !xml.namespaceUri().isEmpty())
        return std::unexpected(QStringLiteral("the feed is not an RSS document"));

    QList<AppcastItem> items;
    std::optional<AppcastItem> item;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const bool ours = xml.namespaceUri() == appcastNamespace;
            const bool plain = xml.namespaceUri().isEmpty();
            if (plain && xml.name() == u"item") {
                item.emplace();
            } else if (!item) {
                // Passes over what stands outside an item, such as the RSS channel's own title and
                // link.
                continue;
            } else if (plain && xml.name() == u"title") {
                // readElementText() stops on the element's end tag. A child element inside is an
                // error to it, which ends the loop and fails the whole feed.
                item->title = xml.readElementText().trimmed();
            } else if (plain && xml.name() == u"link") {
                item->link = QUrl(xml.readElementText().trimmed(), QUrl::StrictMode);
            } else if (ours && xml.name() == u"version") {
                item->version = xml.readElementText().trimmed();
            } else if (ours && xml.name() == u"displayVersion") {
                item->displayVersion = xml.readElementText().trimmed();
            } else if (ours && xml.name() == u"channel") {
                item->channel = xml.readElementText().trimmed();
            } else if (plain && xml.name() == u"enclosure") {
                const QXmlStreamAttributes attributes = xml.attributes();
                AppcastArchive archive;
                archive.installation = attribute(attributes, QStringLiteral("installation"));
                if (archive.installation.isEmpty())
                    archive.installation = appImageArchive;
                archive.url = QUrl(attribute(attributes, QStringLiteral("url")), QUrl::StrictMode);
                // A missing or unreadable length turns into 0.
                archive.length = attribute(attributes, QStringLiteral("length")).toLongLong();
                // A decoding error gives an empty array, which fault() then refuses as
                // noSignature.
                archive.signature =
                    QByteArray::fromBase64(attribute(attributes, QStringLiteral("signature")).toLatin1(),
                                           QByteArray::AbortOnBase64DecodingErrors);
                // One archive per kind: the first usable one named counts.
                if (const std::optional<RefusedArchive::Fault> refused = fault(archive))
                    item->refusedArchives.append({archive.installation, *refused});
                else if (!item->archive(archive.installation))
                    item->archives.append(archive);
            }
        } else if (token == QXmlStreamReader::EndElement && item && xml.name() == u"item" &&
                   xml.namespaceUri().isEmpty()) {
            // Waits for the end tag because the elements of an item may come in any order.
            if (item->displayVersion.isEmpty())
                item->displayVersion = item->version;
            if (parseVersion(item->version))
                items.append(*item);
            item.reset();
        }
    }
    // An XML error discards the items read before it too, so a feed cut off halfway does not pass
    // for a complete one.
    if (xml.hasError())
        return std::unexpected(xml.errorString());
    return items;
}

std::optional<AppcastItem> bestItem(const QList<AppcastItem>& items, const QSet<QString>& channels,
                                    const QString& currentVersion, const QString& installation)
{
    // With no installation named nothing counts as installable, and the first item of the highest
    // version stands.
    const auto installable = [&](const AppcastItem& item) {
        return !installation.isEmpty() && item.archive(installation).has_value();
    };
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : items) {
        if (!item.channel.isEmpty() && !channels.contains(item.channel))
            continue;
        // A version that cannot be compared counts as not newer, so an unreadable currentVersion
        // yields no item at all.
        if (compareVersions(item.version, currentVersion).value_or(0) <= 0)
            continue;
        const int order = best ? compareVersions(item.version, best->version).value_or(0) : 1;
        // The version decides first: 1.4 without a matching archive still beats 1.3 with one. On a
        // tie a later item takes over only if it is installable and the best so far is not.
        if (order > 0 || (order == 0 && installable(item) && !installable(*best)))
            best = item;
    }
    return best;
}

} // namespace quaro::AppcastFeed
