// The appcast feed: which items count, how versions are ordered and which item is offered.

#include "QuaroUpdate/AppcastFeed.h"

#include <gtest/gtest.h>

namespace quaro {
namespace {

// Checks each readable pair in both directions, so an order that depends on the argument's side
// cannot pass.
TEST(AppcastFeed, VersionOrder)
{
    struct Case {
        const char* a;
        const char* b;
        // 1 when `a` is newer, 0 when both are equal, -1 when `a` is older; no value when either
        // one is not a version.
        std::optional<int> order;
    };
    // Parts compare as numbers, so 1.10 beats 1.9, and a missing part counts as 0. Pre-releases
    // follow Semantic Versioning: they come before their release, beta.2 before beta.10, a shorter
    // list before a longer one, numbers before words, and build data after "+" is ignored. The
    // long rc numbers do not fit into 64 bits, so they must be ordered without being squeezed into
    // a built-in integer.
    const QList<Case> cases{
        {"1.10", "1.9", 1},
        {"1.2", "1.2.0", 0},
        {"1.2.0-beta.2", "1.2.0", -1},
        {"1.2.0-beta.2", "1.2.0-beta.10", -1},
        {"1.2.0-beta", "1.2.0-beta.1", -1},
        {"1.2.0-1", "1.2.0-alpha", -1},
        {"1.2.0-alpha", "1.2.0-beta", -1},
        {"2.0+build.7", "2.0", 0},
        {"1.0-rc.99999999999999999999999", "1.0-rc.100000000000000000000000", -1},
        {"1.x", "1.0", std::nullopt},
        {"", "1.0", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppcastFeed::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order)
            << c.a << " vs " << c.b;
        // An unreadable pair has no sign to reverse. For a readable one the swap negates: 1.9
        // against 1.10 must give -1, and 0 stays 0.
        if (c.order) {
            EXPECT_EQ(AppcastFeed::compareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a)),
                      -*c.order);
        }
    }
}

// Builds one feed item. An empty `channel` leaves the element out, which puts the item on the
// default channel; it must not be null. `enclosure` is inserted as raw XML and may hold several
// downloads or none. No display version is written, which the fallback check below relies on.
QByteArray item(const char* version, const char* channel, const char* enclosure)
{
    QByteArray xml =
        QByteArray("<item><title>") + version + "</title><quaro:version>" + version + "</quaro:version>";
    if (*channel)
        xml += QByteArray("<quaro:channel>") + channel + "</quaro:channel>";
    return xml + enclosure + "</item>";
}

// An item without a version is left out; one whose downloads are unusable stays, with its refused
// downloads named, so that a newer release is known even when it cannot be installed here.
TEST(AppcastFeed, ItemsWithAVersionCountAndTheChannelsDecide)
{
    // Parsing gets no key, so it cannot verify a signature; 64 bytes of the right length are
    // enough here.
    const QByteArray signature = QByteArray(64, 's').toBase64();
    const QByteArray enclosure =
        "<enclosure url=\"https://u.example/a\" length=\"10\" quaro:signature=\"" + signature + "\"/>";
    // Unsigned, of a kind unknown here, without an absolute address.
    const QByteArray refused =
        "<enclosure url=\"https://u.example/a\" length=\"10\"/>"
        "<enclosure url=\"https://u.example/a\" quaro:installation=\"deb\" quaro:signature=\"" +
        signature + "\"/><enclosure url=\"/a\" quaro:installation=\"folder\" quaro:signature=\"" + signature +
        "\"/>";
    const QByteArray feed = "<?xml version=\"1.0\"?><rss version=\"2.0\" "
                            "xmlns:quaro=\"https://quaro.app/xmlns/appcast\"><channel>" +
                            item("1.1.0", "", enclosure) + item("1.3.0-beta.1", "beta", enclosure) +
                            item("9.0", "nightly", enclosure) + item("5.0", "beta", refused) +
                            item("6.0", "nightly", "") + // no archive
                            "<item><quaro:displayVersion>7</quaro:displayVersion>" + enclosure +
                            "</item>" + // no version
                            "</channel></rss>";
    const auto items = AppcastFeed::parse(feed);
    ASSERT_TRUE(items.has_value()) << items.error().toStdString();
    // Six items go in and the one without a version drops out. The others keep the feed's order,
    // so index 3 is 5.0 and index 4 is 6.0.
    ASSERT_EQ(items->size(), 5);
    EXPECT_EQ(items->at(0).displayVersion, QStringLiteral("1.1.0"))
        << "the version stands in for a missing display version";
    ASSERT_EQ(items->at(0).archives.size(), 1);
    EXPECT_EQ(items->at(0).archives[0].length, 10);
    EXPECT_EQ(items->at(0).archives[0].signature, QByteArray(64, 's'));
    EXPECT_EQ(items->at(0).archive(appImageArchive), items->at(0).archives[0])
        << "an enclosure of no kind is an AppImage";
    EXPECT_FALSE(items->at(0).archive(folderArchive).has_value());
    EXPECT_TRUE(items->at(0).refusedArchives.isEmpty());
    using Fault = RefusedArchive::Fault;
    EXPECT_TRUE(items->at(3).archives.isEmpty());
    // The faults are listed in the order of the enclosures, and an unknown kind keeps the name the
    // feed gave it.
    EXPECT_EQ(items->at(3).refusedArchives,
              (QList<RefusedArchive>{{appImageArchive, Fault::noSignature},
                                     {QStringLiteral("deb"), Fault::unknownInstallation},
                                     {folderArchive, Fault::noAddress}}));
    EXPECT_TRUE(items->at(4).archives.isEmpty() && items->at(4).refusedArchives.isEmpty());

    const QString current = QStringLiteral("1.0.0");
    // Items of the default channel count in every call. With no extra channel that leaves 1.1.0;
    // "beta" adds 1.3.0-beta.1 and 5.0, and "nightly" adds 9.0 and 6.0.
    EXPECT_EQ(AppcastFeed::bestItem(*items, {}, current)->version, QStringLiteral("1.1.0"));
    EXPECT_EQ(AppcastFeed::bestItem(*items, {QStringLiteral("beta")}, current)->version,
              QStringLiteral("5.0"))
        << "the newest, installable or not";
    EXPECT_EQ(AppcastFeed::bestItem(*items, {QStringLiteral("nightly")}, current)->version,
              QStringLiteral("9.0"));
    EXPECT_FALSE(AppcastFeed::bestItem(*items, {}, QStringLiteral("1.1.0")).has_value()) << "not newer";

    // Well-formed XML that is no feed, a feed cut short and no bytes at all must each give an
    // error rather than an empty list, which would look like a feed with nothing newer.
    for (const QByteArray& broken :
         {QByteArray("<html></html>"), QByteArray("<rss><channel><item>"), QByteArray()})
        EXPECT_FALSE(AppcastFeed::parse(broken).has_value()) << broken.constData();
}

// A feed may list one release twice, once with an archive this installation cannot use: the one it
// can install is offered, wherever it stands; a newer release still comes first.
TEST(AppcastFeed, OfOneVersionTheItemThatInstallsHereWinsInEitherOrder)
{
    // Two items of the same version that differ only in their archives, so comparing whole items
    // shows which one was picked.
    AppcastItem unusable;
    unusable.version = QStringLiteral("2.0");
    unusable.refusedArchives = {{appImageArchive, RefusedArchive::Fault::noSignature}};
    AppcastItem usable = unusable;
    usable.refusedArchives.clear();
    usable.archives = {
        {appImageArchive, QUrl(QStringLiteral("https://u.example/a")), 10, QByteArray(64, 's')}};
    AppcastItem newer = unusable;
    newer.version = QStringLiteral("3.0");

    const QString current = QStringLiteral("1.0");
    for (const QList<AppcastItem>& items : {QList{unusable, usable}, QList{usable, unusable}})
        EXPECT_EQ(AppcastFeed::bestItem(items, {}, current, appImageArchive), usable);
    EXPECT_EQ(AppcastFeed::bestItem({unusable, usable}, {}, current, folderArchive), unusable)
        << "neither installs a folder: the first";
    // `newer` is copied from `unusable` and has no archive, yet 3.0 wins over the installable 2.0:
    // the version decides first, and being installable only breaks a tie.
    EXPECT_EQ(AppcastFeed::bestItem({usable, newer}, {}, current, appImageArchive), newer);
}

} // namespace
} // namespace quaro
