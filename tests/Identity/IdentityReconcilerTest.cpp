// Comparing evidence: strong keys, contradictions and revision continuity, on synthetic locators.
#include "Identity/IdentityReconciler.h"
#include "Identity/IdentityContentWindow.h"

#include <gtest/gtest.h>

using namespace tarvo;
using namespace tarvo::IdentityReconciler;

namespace {

using S = IdentityLocatorStrength;
const QString contentClass = QStringLiteral("linux.content-window.v1");

IdentityLocatorRecord locator(const char* kind, QByteArray payload, S strength,
                              std::optional<QString> volume = QStringLiteral("v"),
                              std::optional<QString> providerClass = std::nullopt)
{
    return {QStringLiteral("id"),
            QString::fromUtf8(kind),
            std::move(volume),
            std::move(payload),
            strength,
            std::move(providerClass),
            1.0};
}

IdentityLocatorRecord generation(std::int64_t size, QByteArray hashes,
                                 std::optional<QString> volume = QStringLiteral("v"))
{
    return locator("ext4.generation.v1", IdentityContentWindow::encode({size, 7, 0, std::move(hashes)}),
                   S::revision, std::move(volume), contentClass);
}

IdentityScanEntry scan(QList<IdentityLocatorRecord> locators, std::int64_t size = 10, double mtimeMs = 1000.0)
{
    Asset asset;
    asset.size = size;
    asset.mtimeMs = mtimeMs;
    return {asset, std::move(locators), 1};
}

IdentityCatalogEntry catalog(QList<IdentityLocatorRecord> locators, std::int64_t size = 10,
                             double mtimeMs = 1000.0)
{
    Asset asset;
    asset.size = size;
    asset.mtimeMs = mtimeMs;
    return {asset, {}, std::move(locators)};
}

} // namespace

TEST(IdentityRevisionContinuity, Table)
{
    using R = IdentityRevisionContinuity;
    const QByteArray h(32, 'a');
    const auto gen = generation(10, h);
    const auto other = generation(10, QByteArray(32, 'b'));
    // Different bytes, one undecodable: the comparison fails rather than guess.
    const auto broken = locator("ext4.generation.v1", "xx", S::revision, QStringLiteral("v"), contentClass);
    struct Case {
        const char* name;
        IdentityScanEntry scan;
        IdentityCatalogEntry catalog;
        std::optional<R> expected; // nothing: fails
    };
    const Case cases[] = {
        {"equal", scan({gen}), catalog({gen}), R::unchanged},
        {"0.9 ms apart", scan({gen}, 10, 1000.9), catalog({gen}), R::unchanged},
        {"1.0 ms apart", scan({gen}, 10, 1001.0), catalog({gen}), R::changed},
        {"NaN time", scan({gen}, 10, std::nan("")), catalog({gen}), R::changed},
        {"size", scan({broken}, 11), catalog({gen}), R::changed},
        {"no scan revision", scan({}), catalog({}), R::unproven},
        {"catalogue has none", scan({gen}), catalog({}), R::unproven},
        {"other volume", scan({gen}), catalog({generation(10, h, QStringLiteral("w"))}), R::unproven},
        {"other content", scan({gen}), catalog({other}), R::changed},
        {"other kind bytes", scan({locator("x.rev.v1", "1", S::revision)}),
         catalog({locator("x.rev.v1", "2", S::revision)}), R::changed},
        {"first of a kind counts", scan({gen}), catalog({gen, other}), R::unchanged},
        {"undecodable", scan({gen}), catalog({broken}), std::nullopt},
        {"equal bytes never decoded", scan({broken}), catalog({broken}), R::unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = revisionContinuity(c.scan, c.catalog);
        if (!c.expected) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, IdentityCaptureError::Kind::generationSecureDecode);
        } else {
            ASSERT_TRUE(result) << qPrintable(result.error().what());
            EXPECT_EQ(*result, *c.expected);
        }
    }
}

TEST(IdentityEvidenceComparison, StrongKeysAndContradictions)
{
    const auto strong = [](const char* payload, std::optional<QString> volume = QStringLiteral("v")) {
        return locator("k.v1", payload, S::strong, std::move(volume));
    };
    EXPECT_TRUE(strongKeys({strong("1", QStringLiteral("  "))}).isEmpty());
    EXPECT_TRUE(strongKeys({strong("1", std::nullopt)}).isEmpty());
    EXPECT_EQ(strongKeys({strong("1"), strong("1"), locator("w", "1", S::weak)}).size(), 1);
    EXPECT_TRUE(hasDuplicateStrongProvider({strong("1"), strong("2")}));
    EXPECT_TRUE(
        hasDuplicateStrongProvider({strong("1", QStringLiteral(" ")), strong("2", QStringLiteral(" "))}));
    EXPECT_FALSE(hasDuplicateStrongProvider({strong("1"), locator("k.v1", "2", S::weak)}));
    EXPECT_FALSE(hasDuplicateStrongProvider({}));

    EXPECT_TRUE(strongEvidenceContradicts(strongKeys({strong("1")}), strongKeys({strong("2")})));
    EXPECT_FALSE(strongEvidenceContradicts(strongKeys({strong("1")}),
                                           strongKeys({locator("other.v1", "2", S::strong)})));
    EXPECT_TRUE(strongEvidenceContradicts(strongKeys({strong("1"), strong("2")}), strongKeys({strong("1")})));
    EXPECT_FALSE(strongEvidenceContradicts({}, {}));

    const auto session = locator("stat.target.v1", "s", S::session);
    const auto weak = locator("ext4.docid.v1", "d", S::weak);
    EXPECT_TRUE(supportingEvidenceContradicts({session, weak}, {weak}));
    EXPECT_FALSE(supportingEvidenceContradicts({session, session}, {session}));
    EXPECT_TRUE(supportingEvidenceContradicts({session}, {locator("stat.target.v1", "t", S::session)}));
    EXPECT_TRUE(supportingEvidenceContradicts({session}, {locator("stat.target.v1", "s", S::weak)}));
    EXPECT_FALSE(supportingEvidenceContradicts({}, {}));
    EXPECT_EQ(supportingEvidence({session, generation(1, QByteArray(32, 'x')), weak}),
              (QList<IdentityLocatorRecord>{session, weak}));
}
