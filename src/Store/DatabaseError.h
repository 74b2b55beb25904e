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

    bool operator==(const DatabaseError&) const = default;

private:
    DatabaseError(int code, QString message) : code_(code), message_(std::move(message)) {}

    int code_ = 0;
    QString message_;
    std::optional<IdentityDatabaseError> identity_;
};

} // namespace tarvo
