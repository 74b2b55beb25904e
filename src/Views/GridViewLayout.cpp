/*
 * Turns a width and scene sizes into a sorted list of rows, then answers geometry queries from it.
 * `build` must run first and again whenever the width or tile counts change, since the lookups
 * read only what it stored. Going from a tile to its place is arithmetic on the scene tables;
 * going from a position to rows is a binary search over the row tops.
 */
#include "Views/GridViewLayout.h"

#include <algorithm>
#include <cmath>

namespace tarvo {

std::optional<int> GridViewLayout::columnCount(double width)
{
    // Written as a negation so that NaN is turned away too.
    if (!(width > 0))
        return std::nullopt;
    // A width of 800 gives 788 / 192 = 4.1, so 4 columns; 100 gives 0, raised to 1. The clamp
    // comes before the cast, keeping a huge width within int.
    const double n = std::trunc((width - spacing) / (minTile + spacing));
    return int(std::clamp(n, 1.0, 1e6));
}

void GridViewLayout::build(double width, int tileCount, const std::vector<int>& sectionSizes,
                           double headerHeight, double (*tileHeight)(double width))
{
    m_width = width;
    m_columns = columnCount(width).value_or(1);
    const double available = std::max(width - 2 * spacing, 0.0);
    // The columns share what the gaps leave: at 800 wide, (776 - 3 * 12) / 4 = 185.
    m_tileWidth = std::max((available - (m_columns - 1) * spacing) / m_columns, 0.0);
    m_tileHeight = tileHeight(m_tileWidth);
    m_tileCount = tileCount;
    m_rows.clear();
    m_sectionFirstTile.clear();
    m_sectionHeaderRow.clear();

    double y = spacing + topExtra;
    // Fills in the row's top, so callers pass 0; the gap goes between rows, not before the first.
    const auto addRow = [&](Row row) {
        if (!m_rows.empty())
            y += spacing;
        row.top = y;
        y += row.height;
        m_rows.push_back(row);
    };
    const auto addTiles = [&](int section, int first, int count) {
        for (int start = 0; start < count; start += m_columns)
            addRow({0, m_tileHeight, section, false, first + start, std::min(m_columns, count - start)});
    };

    if (sectionSizes.empty()) {
        m_rows.reserve(size_t(tileCount / m_columns + 1));
        addTiles(-1, 0, tileCount);
    } else {
        int first = 0;
        for (int s = 0; s < int(sectionSizes.size()); ++s) {
            const int count = std::max(sectionSizes[size_t(s)], 0);
            // An empty scene still gets a header and shares its first tile with the next scene:
            // sizes {5, 0, 3} store {0, 5, 5}.
            m_sectionFirstTile.push_back(first);
            m_sectionHeaderRow.push_back(int(m_rows.size()));
            addRow({0, headerHeight, s, true, first, 0});
            addTiles(s, first, count);
            first += count;
        }
        // With scenes, their sum replaces the `tileCount` passed in, so indices always match the
        // rows.
        m_tileCount = first;
    }
    m_contentHeight = y + spacing;
}

int GridViewLayout::sectionOfTile(int index) const
{
    if (m_sectionFirstTile.empty())
        return -1;
    // The last scene starting at or before the tile wins, which skips empty ones: with starts {0,
    // 5, 5}, tile 5 belongs to scene 2.
    const auto it = std::upper_bound(m_sectionFirstTile.begin(), m_sectionFirstTile.end(), index);
    return int(it - m_sectionFirstTile.begin()) - 1;
}

int GridViewLayout::rowOfTile(int index) const
{
    const int section = sectionOfTile(index);
    if (section < 0)
        return index / m_columns;
    // The 1 steps over the header. Each scene starts a fresh row, so the division counts from its
    // own first tile.
    return m_sectionHeaderRow[size_t(section)] + 1 +
           (index - m_sectionFirstTile[size_t(section)]) / m_columns;
}

QRectF GridViewLayout::tileRect(int index) const
{
    if (index < 0 || index >= m_tileCount)
        return {};
    const int rowIndex = rowOfTile(index);
    if (rowIndex < 0 || rowIndex >= int(m_rows.size()))
        return {};
    const Row& row = m_rows[size_t(rowIndex)];
    const int column = index - row.firstTile;
    return {spacing + column * (m_tileWidth + spacing), row.top, m_tileWidth, row.height};
}

QRectF GridViewLayout::headerRect(int section) const
{
    if (section < 0 || section >= int(m_sectionHeaderRow.size()))
        return {};
    const Row& row = m_rows[size_t(m_sectionHeaderRow[size_t(section)])];
    return {spacing, row.top, std::max(m_width - 2 * spacing, 0.0), row.height};
}

std::pair<int, int> GridViewLayout::rowsIn(double top, double bottom) const
{
    // Rows are sorted by top; the first row that ends below `top`, up to the first that starts at
    // or below `bottom`.
    const auto first = std::partition_point(m_rows.begin(), m_rows.end(),
                                            [top](const Row& row) { return row.top + row.height <= top; });
    const auto last =
        std::partition_point(first, m_rows.end(), [bottom](const Row& row) { return row.top < bottom; });
    return {int(first - m_rows.begin()), int(last - m_rows.begin())};
}

std::pair<int, int> GridViewLayout::tilesIn(double top, double bottom) const
{
    auto [first, last] = rowsIn(top, bottom);
    int firstTile = -1;
    int endTile = -1;
    for (int r = first; r < last; ++r) {
        const Row& row = m_rows[size_t(r)];
        if (row.header)
            continue;
        if (firstTile < 0)
            firstTile = row.firstTile;
        // Headers in between leave no hole, because tile indices run on across scenes.
        endTile = row.firstTile + row.tileCount;
    }
    if (firstTile < 0)
        return {0, 0};
    return {firstTile, endTile};
}

std::optional<int> GridViewLayout::tileAt(QPointF point) const
{
    const auto [first, last] = rowsIn(point.y(), point.y() + 0.001);
    for (int r = first; r < last; ++r) {
        const Row& row = m_rows[size_t(r)];
        // The thin band can still catch a row starting just below the point.
        if (row.header || point.y() < row.top)
            continue;
        for (int i = 0; i < row.tileCount; ++i) {
            const QRectF rect = tileRect(row.firstTile + i);
            if (rect.contains(point))
                return row.firstTile + i;
        }
    }
    return std::nullopt;
}

} // namespace tarvo
