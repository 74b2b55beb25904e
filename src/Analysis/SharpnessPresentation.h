#pragma once
// The stored sharpness scores of a photo as one whole number with its captions. The estimate is
// a heuristic, and every caption says so.

#include <QString>

#include <optional>

namespace tarvo {

struct SharpnessPresentation {
    enum class Confidence { limited };

    int score = 0; // 0 to 100
    Confidence confidence = Confidence::limited;

    // Equal when the scores are equal.
    bool operator==(const SharpnessPresentation& other) const { return score == other.score; }

    // The region score when present, else the focus score; nothing when both are absent or the
    // chosen one is not a finite value from 0 to 100 (an unusable region score is not replaced).
    static std::optional<SharpnessPresentation> make(std::optional<double> regionScore,
                                                     std::optional<double> focusScore);

    QString metadataValue() const;  // "43 · limited confidence"
    QString compareCaption() const; // "Sharpness estimate 43 · limited confidence"
    static QString metadataLabel();
    static QString sortMenuTitle();

    // The same texts in the language of an explicit locale identifier.
    QString metadataValue(const QString& localeID) const;
    QString compareCaption(const QString& localeID) const;
    static QString metadataLabel(const QString& localeID);
    static QString sortMenuTitle(const QString& localeID);
};

} // namespace tarvo
