#pragma once
// Our saliency detector. Two cues on a small grey copy of the image, each scaled to its mean
// and added: the spectral residual (what is statistically unusual in the frame keeps energy in
// the residual of the log amplitude spectrum, which finds shapes that stand out) and fine
// detail (Laplacian energy, which finds the textured, in-focus subject of a photo whose
// surroundings are smooth). The smoothed map is thresholded into boxes.

#include "Analysis/SubjectRegion.h"

#include <QImage>

#include <vector>

namespace tarvo::SaliencyDetector {

inline constexpr int mapSize = 64;           // side of the square saliency map (a power of two)
inline constexpr int detailFactor = 4;       // the detail cue is measured on a raster this much finer
inline constexpr double smoothSigma = 2.0;   // blur of the map, in map cells
inline constexpr double thresholdGain = 3.0; // a cell is salient above this multiple of the map's mean
inline constexpr double peakShare = 0.5;     // ... or above this share of the way from the mean to the peak
inline constexpr double minObjectSide = 0.2; // boxes are at least this share of the frame's width and height
inline constexpr int minObjectCells = 4;     // smaller blobs are noise
inline constexpr double flatLevels = 1.0;    // a grey standard deviation below this is a flat frame

// Salient objects in the form SubjectRegion expects (normalised boxes, bottom-left origin), most
// confident first. Confidence is the object's share of the map's energy. Empty for a flat frame
// or an image that cannot be drawn.
std::vector<SubjectRegion::SalientObject> detect(const QImage& image);

// The smoothed saliency map, mapSize x mapSize, rows top to bottom; empty when detect() would
// find nothing for want of a map.
std::vector<float> map(const QImage& image);

} // namespace tarvo::SaliencyDetector
