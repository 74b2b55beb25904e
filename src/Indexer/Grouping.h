#pragma once
// Bursts (runs of near-identical frames shot seconds apart, each with a keeper) and scenes
// (stretches of a shoot split at long pauses in capture time). Pure computations over values:
// nothing is read from disk or kept, and every operation may run on any thread.

#include "Model/Asset.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo {

// The fields of a photo that burst grouping reads.
struct GroupingFrame {
    QString id;
    QString filename;                  // ties between equal capture times go by the natural order of names
    std::optional<double> captureTime; // seconds since 1970-01-01 00:00 UTC
    std::optional<QString> phash;      // 16 lower-case hexadecimal characters
    std::optional<double> focusScore;
    std::optional<double> regionScore;

    GroupingFrame() = default;
    GroupingFrame(QString id, QString filename, std::optional<double> captureTime,
                  std::optional<QString> phash, std::optional<double> focusScore,
                  std::optional<double> regionScore);
    explicit GroupingFrame(const Asset& asset);

    bool operator==(const GroupingFrame&) const = default;
};

struct BurstGroup {
    QString id;                      // "g_" + the identifier of the burst's first frame
    QStringList assetIDs;            // members in burst order
    std::optional<QString> keeperID; // every group made by groupBursts has one

    bool operator==(const BurstGroup&) const = default;
};

struct Scene {
    QString id;                  // "sc_" + the identifier of the first photo, or "sc_undated"
    QStringList assetIDs;        // photos in scene order
    std::optional<double> start; // capture time of the first photo; absent for the undated scene
    std::optional<double> end;   // capture time of the last photo; absent for the undated scene

    bool operator==(const Scene&) const = default;
};

size_t qHash(const BurstGroup& group, size_t seed = 0) noexcept;
size_t qHash(const Scene& scene, size_t seed = 0) noexcept;

namespace Grouping {

inline constexpr double burstGapSeconds = 2.5;
inline constexpr int burstHammingThresh = 12;
inline constexpr int sceneGapMinutes = 10;

// Dated frames in chronological order, then undated ones by name; a run continues while each
// frame is within `gapSeconds` and `hammingThresh` bits of the frame before it. Every frame
// belongs to exactly one group; the keeper has the best subject (else whole-image) score.
QList<BurstGroup> groupBursts(const QList<GroupingFrame>& frames, double gapSeconds, int hammingThresh);
QList<BurstGroup> groupBursts(const QList<Asset>& assets, double gapSeconds, int hammingThresh);

// Dated scenes in chronological order, split where the pause from the previous photo exceeds
// `gapMinutes`, then one "sc_undated" scene for the photos without a capture time.
QList<Scene> groupScenes(const QList<Asset>& assets, int gapMinutes);

// Milliseconds since 1970 from an ISO 8601 date-time (zone required), a plain local
// "yyyy-MM-dd[ HH:mm:ss]" / "yyyy-MM-ddTHH:mm:ss", or an EXIF-style "yyyy:MM:dd ..." date.
std::optional<double> parseCaptureMs(const QString& text);

} // namespace Grouping

} // namespace tarvo
