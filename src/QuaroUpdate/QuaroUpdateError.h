#pragma once
// An error of the update engine: a domain, a code and a text for the user.

#include <QString>

namespace quaro {

struct QuaroUpdateError {
    QString domain;
    int code = 0;
    QString localizedDescription;

    bool operator==(const QuaroUpdateError&) const = default;
};

} // namespace quaro
