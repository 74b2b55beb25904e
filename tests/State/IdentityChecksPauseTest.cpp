// Why relinking is paused: the newest journal row since the last reset that opens the breaker, in
// words a photographer reads, never the codes and errors the journal keeps, and what to do.

#include "State/IdentityChecksPause.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Only the kind, mode and payload are set and the other fields keep their defaults, so the words
// these tests expect can depend on nothing else. The payload is handed over as compact JSON text,
// so the code under test has to parse it.
IdentityRelinkJournalRecord row(const QString& kind, const QJsonObject& payload)
{
    IdentityRelinkJournalRecord record;
    record.kind = kind;
    record.mode = IdentityMode::automatic;
    record.payloadJSON = QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    return record;
}

// Puts one conflict object in the payload for each reason, in the list's order and with repeats
// kept; the test of the newest row relies on both. The file path gives the row something specific
// beside its reason.
IdentityRelinkJournalRecord conflictRow(const QList<IdentityReconcileConflictReason>& reasons)
{
    QJsonArray conflicts;
    for (IdentityReconcileConflictReason reason : reasons)
        conflicts.append(
            QJsonObject{{QStringLiteral("reason"), rawValue(reason)},
                        {QStringLiteral("scan_paths"), QJsonArray{QStringLiteral("/card/A.NEF")}},
                        {QStringLiteral("catalog_asset_ids"), QJsonArray{}}});
    return row(QStringLiteral("conflict"), {{QStringLiteral("conflicts"), conflicts}});
}

IdentityRelinkJournalRecord vetoRow(WholeFolderRelinkVeto veto)
{
    return row(QStringLiteral("precommit_veto"), {{QStringLiteral("reason"), rawValue(veto)}});
}

// Every raw value the journal's rows may carry.
QStringList rawCodes()
{
    // The row kinds come first, then the values found inside the payloads, since either sort could
    // slip into the words.
    QStringList codes{QStringLiteral("conflict"), QStringLiteral("apply_failure"),
                      QStringLiteral("classification_failure"),
                      QStringLiteral("explicit_inactive_relink_failure"), QStringLiteral("precommit_veto")};
    // The cast from a counter needs the reasons to be numbered from zero without gaps.
    for (int reason = 0; reason < identityReconcileConflictReasonCount; ++reason)
        codes << rawValue(IdentityReconcileConflictReason(reason));
    // The bound is the last veto this list covers, itself included. A veto added after it in the
    // enum is not listed until the bound moves.
    for (int veto = 0; veto <= int(WholeFolderRelinkVeto::sourceAvailabilityChanged); ++veto)
        codes << rawValue(WholeFolderRelinkVeto(veto));
    return codes;
}

// Compared as the exact end of the words, curly quotation marks included, so any change to the
// advice has to be made here too.
const QString advice = QStringLiteral(
    "Your decisions are kept. Check the files, then choose \u201cReset identity checks\u201d.");

TEST(IdentityChecksPause, EveryReasonIsSaidInWordsWithWhatToDo)
{
    // Stands in the payload as the raw failure text, so that the check for "disk I/O error" below
    // has something to catch.
    const QString error = QStringLiteral("identity reconcile apply failed: disk I/O error");
    struct Case {
        QString name;
        IdentityRelinkJournalRecord row;
        QString opening; // how the words begin
    };
    QList<Case> cases;
    // The conflict reasons share one opening, so this table cannot tell them apart; the count of
    // distinct words at the end does that.
    for (int reason = 0; reason < identityReconcileConflictReasonCount; ++reason) {
        const auto conflict = IdentityReconcileConflictReason(reason);
        cases.append({rawValue(conflict), conflictRow({conflict}),
                      QStringLiteral("Some files could not be matched to their photos for certain")});
    }
    cases.append({QStringLiteral("apply_failure"),
                  row(QStringLiteral("apply_failure"), {{QStringLiteral("error"), error}}),
                  QStringLiteral("What was learnt about moved photos could not be saved")});
    cases.append({QStringLiteral("classification_failure"),
                  row(QStringLiteral("classification_failure"), {{QStringLiteral("error"), error}}),
                  QStringLiteral("What was learnt about moved photos could not be saved")});
    // The error text itself carries a veto code in camel case, so copying it into the words would
    // fail the checks on codes and on camel case.
    cases.append({QStringLiteral("explicit_inactive_relink_failure"),
                  row(QStringLiteral("explicit_inactive_relink_failure"),
                      {{QStringLiteral("error"),
                        QStringLiteral("identity relocation precommit veto: destinationCollision")},
                       {QStringLiteral("asset_id"), QStringLiteral("x")}}),
                  QStringLiteral("The last relink of a missing photo could not be completed")});
    cases.append({QStringLiteral("destinationCollision"),
                  vetoRow(WholeFolderRelinkVeto::destinationCollision),
                  QStringLiteral("Photos would have moved onto files already at the new place.")});
    cases.append({QStringLiteral("sourceAvailabilityChanged"),
                  vetoRow(WholeFolderRelinkVeto::sourceAvailabilityChanged),
                  QStringLiteral("The photos' old folder came back")});

    const QStringList codes = rawCodes();
    // Matches a word that starts in lower case and has a capital later, such as
    // destinationCollision, but not "Reset". It catches a code that rawCodes does not list.
    const QRegularExpression camelCase(QStringLiteral("\\b[a-z]+[A-Z][A-Za-z]*\\b"));
    QStringList conflictWords;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Each case is a journal of a single row, so that row alone decides the words.
        const QString words = IdentityChecksPause::reason({c.row});
        EXPECT_TRUE(words.startsWith(c.opening)) << words.toStdString();
        EXPECT_TRUE(words.endsWith(advice)) << words.toStdString();
        // The search is for plain substrings, so the words may not even use "conflict" as an
        // ordinary word, because it is also a row kind.
        for (const QString& code : codes)
            EXPECT_FALSE(words.contains(code)) << code.toStdString() << " in: " << words.toStdString();
        EXPECT_FALSE(camelCase.match(words).hasMatch()) << words.toStdString();
        EXPECT_FALSE(words.contains(u'_')) << words.toStdString();
        EXPECT_FALSE(words.contains(QStringLiteral("disk I/O error"))) << "the raw error is the journal's";
        // Only conflict rows are gathered, as the count below is compared with the number of
        // conflict reasons.
        if (c.row.kind == u"conflict")
            conflictWords << words;
    }
    // Each conflict reason has words of its own.
    conflictWords.removeDuplicates();
    // Two reasons with the same words would collapse into one entry and leave the list shorter
    // than the number of reasons.
    EXPECT_EQ(conflictWords.size(), identityReconcileConflictReasonCount);
}

// The journals here run from the oldest row to the newest. The search has to pass over rows that
// do not open the breaker and stop at a reset.
TEST(IdentityChecksPause, TheNewestRowThatOpenedTheBreakerSinceItsLastResetSaysWhy)
{
    using R = IdentityReconcileConflictReason;
    // The first reason is repeated on purpose, with another between, to show that repeats are
    // dropped and the order of first appearance stays.
    const auto conflict = conflictRow({R::replacementAtPath, R::revisionUnproven, R::replacementAtPath});
    const auto refused = row(QStringLiteral("explicit_inactive_relink_failure"),
                             {{QStringLiteral("error"), QStringLiteral("refused")}});
    const auto harmlessVeto = vetoRow(WholeFolderRelinkVeto::watcherEvent);
    const auto openingVeto = vetoRow(WholeFolderRelinkVeto::sourceAvailabilityChanged);
    const auto reset =
        row(QStringLiteral("circuit_breaker_reset"), {{QStringLiteral("state"), QStringLiteral("closed")}});
    const auto observation =
        row(QStringLiteral("shadow_observation"), {{QStringLiteral("breaker_open"), false}});
    const auto words = [](const QList<IdentityRelinkJournalRecord>& journal) {
        return IdentityChecksPause::reason(journal);
    };
    // The fallback when no row explains the pause; it still ends with the advice.
    const QString general = QStringLiteral("An identity check failed. ") + advice;

    const QString replaced = QStringLiteral("Another file now stands where a photo was.");
    const QString unproven = QStringLiteral("A file could not be proven to be unchanged.");
    const QString both = words({conflict, observation});
    EXPECT_EQ(both.count(replaced), 1) << "each reason once: " << both.toStdString();
    EXPECT_EQ(both.count(unproven), 1) << both.toStdString();
    EXPECT_LT(both.indexOf(replaced), both.indexOf(unproven)) << "in the row's order";

    // The veto is the newest row but does not open the breaker, so the refused relink before it is
    // chosen over the still older conflict.
    EXPECT_TRUE(words({conflict, refused, harmlessVeto}).startsWith(QStringLiteral("The last relink")))
        << "the newest opener wins";
    EXPECT_TRUE(words({harmlessVeto, openingVeto}).startsWith(QStringLiteral("The photos' old folder")));
    EXPECT_EQ(words({harmlessVeto}), general) << "a veto that does not open the breaker says nothing";
    // The conflict did open the breaker, but the reset after it closes that episode, and the
    // observation that follows opens nothing.
    EXPECT_EQ(words({conflict, reset, observation}), general) << "nothing since the reset";
    EXPECT_EQ(words({}), general);
    // A reason this build does not know is left out rather than shown as a code.
    const auto unknown =
        row(QStringLiteral("conflict"),
            {{QStringLiteral("conflicts"),
              QJsonArray{QJsonObject{{QStringLiteral("reason"), QStringLiteral("futureReason")}}}}});
    EXPECT_FALSE(words({unknown}).contains(QStringLiteral("futureReason")));
}

} // namespace
} // namespace tarvo
