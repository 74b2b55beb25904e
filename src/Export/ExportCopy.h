#pragma once
// The sentences an export or copy run says about one photo: why a file was left alone or what was
// held back, in the user's terms. The English text is also the translation key.

#include <QString>

#include <variant>

namespace tarvo::ExportCopy {

struct PreexistingSidecar {
    QString sidecarName;
};
struct ExternallyEditedSidecar {
    QString sidecarName;
};
struct BucketCollision {
    QString filename;
    bool isReject = false;
};
struct SidecarCollision {
    QString filename;
    QString sidecarName;
};
struct BucketFailure {
    QString filename;
    QString errorText; // the error's own description
};
struct ProvenanceFailure {
    QString errorText;
};
struct UntrustedOwnership {
    QString sidecarName;
};
struct ExternalEditPreventedClear {
    QString sidecarName;
};

using Message =
    std::variant<PreexistingSidecar, ExternallyEditedSidecar, BucketCollision, SidecarCollision,
                 BucketFailure, ProvenanceFailure, UntrustedOwnership, ExternalEditPreventedClear>;

QString text(const Message& message);

} // namespace tarvo::ExportCopy
