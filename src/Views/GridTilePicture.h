#pragma once
// The picture a grid tile shows: its thumbnail scaled to fit the tile's frame (keeping its
// proportion) at the screen's device pixel ratio, its corners rounded where it meets the frame's.
// Made once per thumbnail and size, so painting a tile is a plain copy.

#include <QImage>
#include <QSizeF>

namespace tarvo::GridTilePicture {

// The thumbnail fitted to a frame of `frameSize` points. Pure: safe on any thread.
QImage fitted(const QImage& thumb, QSizeF frameSize, qreal devicePixelRatio);

} // namespace tarvo::GridTilePicture
