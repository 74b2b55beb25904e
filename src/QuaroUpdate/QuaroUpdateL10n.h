#pragma once
// The update package's own texts. They live in their own strings tables, one per language,
// embedded under a resource folder of the package's own, and never in the application's table.
// Both tables are checked strictly before the first text is handed out: a second scanner of our
// own must agree with the strings parser, the key set must be exactly the package's keys, no text
// may be blank, and every text's printf placeholders must be the ones its key declares. Any
// violation stops the process with one fatal message, so a broken or half-translated table is
// found at start-up instead of showing wrong text.

#include "QuaroUpdate/QuaroUpdateTextServices.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <expected>
#include <span>

namespace quaro::QuaroUpdateL10n {

inline const QStringList supportedLocalizations{QStringLiteral("en"), QStringLiteral("de")};
inline const QString fallbackLocalization = QStringLiteral("en");

// The resource folder that holds the "<language>/Localizable.strings" tables.
QString resourceBundle();

// Gives the package the application's text services; `services` must outlive every later text.
// Called once, before the first text; a text asked for without them stops the process.
void useTextServices(const QuaroUpdateTextServices& services);
// The services given; stops the process when none were.
const QuaroUpdateTextServices& textServices();

// Every text the package uses; `rawValue` is its key in the tables.
enum class Key {
    checkForUpdates,
    offerTitle,
    offerHeadline,
    offerMessage,
    offerInstall,
    offerLater,
    offerElsewhereLink,
    offerElsewhereSystem,
    offerUnsignedArchive,
    offerInvalidArchive,
    offerNoArchive,
    offerGetFrom,
    checking,
    downloading,
    cancel,
    installed,
    upToDateHeadline,
    upToDateMessage,
    failedHeadline,
    ok,
    errorNoFeed,
    errorInsecureFeed,
    errorInsecureRedirect,
    errorNetwork,
    errorFeedTooLarge,
    errorArchiveSize,
    errorSignature,
    errorInstall,
    errorCancelled,
    checkFailedHeadline,
    checkFailedOffline,
    checkFailedNotFound,
    checkFailedNoAnswer,
    checkFailedUnavailable,
    checkFailedUntrusted,
    checkFailedUnreadable,
};

std::span<const Key> allKeys();
QString rawValue(Key key);

// Argument position (1-based) to conversion type (length modifier and conversion letter, "*" for
// a width or precision argument) that the key's text must have.
using FormatSignature = QMap<int, QString>;
FormatSignature expectedFormatSignature(Key key);

struct Failure {
    enum class Kind {
        missingPackagedBundle,
        invalidPackagedBundle,
        invalidModuleBundle,
        tableMissing,
        catalogSyntax,
        duplicateKeys,
        keySetMismatch,
        emptyValues,
        invalidFormat,
        placeholderMismatch,
        invocationMismatch,
        tableUnreadable,
        tableMalformed,
        noTextServices,
    };
    Kind kind = Kind::tableUnreadable;
    QString path;               // the bundle cases and tableMissing; empty: none known
    qsizetype offset = 0;       // catalogSyntax
    QString expected;           // catalogSyntax
    QStringList keys;           // duplicateKeys, emptyValues
    QStringList missing, extra; // keySetMismatch
    QString key;                // invalidFormat, placeholderMismatch, invocationMismatch
    QString reason;             // invalidFormat
    FormatSignature expectedSignature, actualSignature; // placeholderMismatch

    QString description() const;
    bool operator==(const Failure&) const = default;
};

// The validated text for a key without arguments. A key that expects arguments, or any fault of
// the tables, stops the process.
QString tr(Key key);
// The validated text for a key with arguments ("%1$@" ... take text), filled in.
QString trf(Key key, const QStringList& args);

// Stops the process with "QuaroUpdate localization invariant failed: " and the description.
[[noreturn]] void fail(const Failure& failure);

// The steps of loading, open for tests.

// Whether the folder holds a table for every supported language.
bool containsCatalog(const QString& bundle);
// The supported language the preferences (QLocale::uiLanguages order) choose among those
// available; "en" when none fits.
QString localization(const QStringList& preferred, const QStringList& availableLocalizations);
// Checks both tables of the folder and answers the one of `localization`.
std::expected<QMap<QString, QString>, Failure> loadAndValidateBundle(const QString& bundle,
                                                                     const QString& localization);
std::expected<QMap<QString, QString>, Failure> loadAndValidateTable(const QString& bundle,
                                                                    const QString& localization);
// The keys of a strings file in file order; the unique form refuses duplicates.
std::expected<QStringList, Failure> scanCatalogKeys(const QString& text);
std::expected<QStringList, Failure> scanUniqueCatalogKeys(const QString& text);
std::expected<void, Failure> validateTable(const QMap<QString, QString>& table);
// The placeholders of a text, or the reason it has none that can be trusted.
std::expected<FormatSignature, QString> printfSignature(const QString& value, bool rejectUnmatchedPercents);

} // namespace quaro::QuaroUpdateL10n
