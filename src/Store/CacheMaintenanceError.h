#pragma once
// The error of the derivative cache's root-safety and clearing operations.

#include <QString>

namespace tarvo {

class CacheMaintenanceError {
public:
    enum class Kind { symlinkRoot, manifestResetFailed, backupExclusionFailed };

    static CacheMaintenanceError symlinkRoot(QString detail)
    {
        return {Kind::symlinkRoot, std::move(detail)};
    }
    static CacheMaintenanceError manifestResetFailed(QString detail)
    {
        return {Kind::manifestResetFailed, std::move(detail)};
    }
    static CacheMaintenanceError backupExclusionFailed(QString detail)
    {
        return {Kind::backupExclusionFailed, std::move(detail)};
    }

    Kind kind() const { return kind_; }
    const QString& detail() const { return detail_; }
    // The case's prefix followed by the detail.
    QString what() const;

    bool operator==(const CacheMaintenanceError&) const = default;

private:
    CacheMaintenanceError(Kind kind, QString detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    QString detail_;
};

} // namespace tarvo
