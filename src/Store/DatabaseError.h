#pragma once
// The error every catalogue operation reports: either a catalogue failure (domain
// "Tarvo.Database", code 1 for a file that cannot be opened, 2 for everything else) or one of
// the identity persistence errors that concern the catalogue's version and its checkpoint.

#include "Store/IdentityTypes.h"

#include <QString>

#include <optional>

namespace tarvo {

class DatabaseError {
public:
    static constexpr int openFailedCode = 1;
    static constexpr int statementFailedCode = 2;

    static DatabaseError openFailed(QString message)
    {
        return DatabaseError(openFailedCode, std::move(message));
    }
    static DatabaseError statementFailed(QString message)
    {
        return DatabaseError(statementFailedCode, std::move(message));
    }
    // A statement failure with the SQLite result code that ended it.
    static DatabaseError statementFailed(QString message, int resultCode)
    {
        DatabaseError error(statementFailedCode, std::move(message));
        error.resultCode_ = resultCode;
        return error;
    }
    DatabaseError(IdentityDatabaseError identity) : identity_(std::move(identity)) {}

    // True for a catalogue failure; false when the error carries an identity error instead.
    bool isCatalogueError() const { return !identity_.has_value(); }
    // "Tarvo.Database" for catalogue failures, empty otherwise.
    QString domain() const;
    // 1 or 2 for catalogue failures, 0 otherwise.
    int code() const { return code_; }
    const std::optional<IdentityDatabaseError>& identity() const { return identity_; }

    // The readable description: the catalogue message, or the identity error's description.
    QString what() const;

    // Another connection held the catalogue (busy or locked): the same work may succeed once it
    // lets go.
    bool isBusy() const;

    // The code and the description; the SQLite result code behind them does not count.
    bool operator==(const DatabaseError& other) const
    {
        return code_ == other.code_ && message_ == other.message_ && identity_ == other.identity_;
    }

private:
    DatabaseError(int code, QString message) : code_(code), message_(std::move(message)) {}

    int code_ = 0;
    QString message_;
    int resultCode_ = 0; // SQLite's, 0 when unknown
    std::optional<IdentityDatabaseError> identity_;
};

} // namespace tarvo
