#pragma once
// Where every tile and scene header of the grid lies, for a given width: rows of equal-width
// columns, a header row of its own before each scene, the grid's padding. Built in one pass over
// the row count (not the tiles), so a shoot of tens of thousands of photos lays out at once; the
// view asks it which rows meet the visible band and paints only those.

#include <QPointF>
#include <QRectF>

#include <optional>
#include <utility>
#include <vector>

namespace tarvo {

class GridViewLayout final {
public:
    static constexpr double minTile = 180;
    static constexpr double spacing = 12;  // between tiles and rows, and the outer padding
    static constexpr double topExtra = 96; // room for the floating top bar above the first row

    // max(⌊(width − 12) / 192⌋, 1); nothing for a width of 0 or less.
    static std::optional<int> columnCount(double width);

    struct Row {
        double top = 0;
        double height = 0;
        int section = -1; // -1 in a grid without scenes
        bool header = false;
        int firstTile = 0;
        int tileCount = 0; // 0 for a header
    };

    // `sectionSizes` holds the tile count of each scene, in order; empty for a grid without scenes.
    // `tileHeight` gives the height of a tile of the given width; `headerHeight` that of a header.
    void build(double width, int tileCount, const std::vector<int>& sectionSizes, double headerHeight,
               double (*tileHeight)(double width));

    int columns() const { return m_columns; }
    double tileWidth() const { return m_tileWidth; }
    double tileHeight() const { return m_tileHeight; }
    double contentHeight() const { return m_contentHeight; }
    int tileCount() const { return m_tileCount; }
    int sectionCount() const { return int(m_sectionFirstTile.size()); }
    const std::vector<Row>& rows() const { return m_rows; }

    // In content coordinates (y down from the top of the scrolled content).
    QRectF tileRect(int index) const;
    QRectF headerRect(int section) const;
    // The half-open range of rows that meet the band [top, bottom).
    std::pair<int, int> rowsIn(double top, double bottom) const;
    // The half-open range of tiles in those rows.
    std::pair<int, int> tilesIn(double top, double bottom) const;
    std::optional<int> tileAt(QPointF point) const;
    int sectionOfTile(int index) const;

private:
    int rowOfTile(int index) const;

    int m_columns = 1;
    double m_width = 0;
    double m_tileWidth = 0;
    double m_tileHeight = 0;
    double m_contentHeight = 0;
    int m_tileCount = 0;
    std::vector<Row> m_rows;
    std::vector<int> m_sectionFirstTile;
    std::vector<int> m_sectionHeaderRow;
};

} // namespace tarvo
