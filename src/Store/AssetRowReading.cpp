#include "Store/AssetRowReading.h"

#include "Store/DatabaseStatementText.h"

#include <QAnyStringView>
#include <QUtf8StringView>

#include <array>
#include <optional>

namespace tarvo::AssetRowReading {

namespace {

// A row's values are taken once each (sqlite3_column_value) and read through the value
// interface, which takes no mutex: every sqlite3_column_* call takes the connection's mutex again.
struct RowValues {
    explicit RowValues(sqlite3_stmt* statement)
    {
        for (int i = 0; i < count; ++i)
            values[i] = sqlite3_column_value(statement, i);
    }
    static constexpr int count = 30;
    sqlite3_value* values[count];

    bool isNull(int column) const { return sqlite3_value_type(values[column]) == SQLITE_NULL; }
    std::optional<std::int64_t> integer(int column) const
    {
        if (isNull(column))
            return std::nullopt;
        return sqlite3_value_int64(values[column]);
    }
    std::optional<double> real(int column) const
    {
        if (isNull(column))
            return std::nullopt;
        return sqlite3_value_double(values[column]);
    }
    std::optional<bool> flag(int column) const
    {
        const auto value = integer(column);
        if (!value)
            return std::nullopt;
        return *value != 0;
    }
    std::optional<QUtf8StringView> utf8(int column) const
    {
        if (isNull(column))
            return std::nullopt;
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[column]));
        if (!text)
            return std::nullopt;
        return QUtf8StringView(text, sqlite3_value_bytes(values[column]));
    }
    // A text column as a string, sharing `candidate` when the column holds exactly its text: a row
    // read back for a photo mostly repeats what is already in memory, so nothing is decoded or
    // allocated for it.
    std::optional<QString> text(int column, const std::optional<QString>& candidate) const
    {
        const std::optional<QUtf8StringView> raw = utf8(column);
        if (!raw)
            return std::nullopt;
        if (candidate && QAnyStringView::equal(*raw, *candidate))
            return candidate;
        return QString::fromUtf8(raw->data(), raw->size());
    }
    // The stored raw value of an enumeration, matched against its known values without making a
    // string of it.
    template <class E, std::size_t N> std::optional<E> raw(int column, const std::array<E, N>& known) const
    {
        const std::optional<QUtf8StringView> stored = utf8(column);
        if (!stored)
            return std::nullopt;
        for (const E value : known)
            if (QAnyStringView::equal(*stored, rawValue(value)))
                return value;
        return std::nullopt;
    }
};

// `text` as a JSON string, appended to `out`.
void appendJsonString(std::string& out, QStringView text)
{
    const std::size_t at = out.size();
    out.resize(at + 2 + static_cast<std::size_t>(text.size()));
    char* put = out.data() + at;
    *put++ = '"';
    bool plain = true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        plain = plain && u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\';
        *put++ = static_cast<char>(u);
    }
    *put = '"';
    if (plain) // the usual path: printable ASCII needs no escape
        return;
    // Otherwise the UTF-8 the path is bound as everywhere else, so that the join matches it.
    out.resize(at);
    out.push_back('"');
    for (const char c : text.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            out.append("\\u00");
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

} // namespace

Asset readAssetLike(sqlite3_stmt* statement, const Asset& like)
{
    const RowValues row(statement);
    Asset asset;
    asset.id = row.text(0, like.id).value_or(QString());
    asset.url = row.text(1, like.url).value_or(QString());
    asset.filename = row.text(2, like.filename).value_or(QString());
    asset.ext = row.text(3, like.ext).value_or(QString());
    asset.size = row.integer(4).value_or(0);
    asset.mtimeMs = row.real(5).value_or(0);
    asset.make = row.text(6, like.make);
    asset.model = row.text(7, like.model);
    asset.lens = row.text(8, like.lens);
    asset.iso = row.integer(9);
    asset.fNumber = row.real(10);
    asset.exposureTime = row.text(11, like.exposureTime);
    asset.focalLength = row.text(12, like.focalLength);
    asset.captureTime = row.real(13);
    asset.pixelWidth = row.integer(14);
    asset.pixelHeight = row.integer(15);
    asset.orientation = row.integer(16);
    asset.status = row.raw(17, allAssetStatuses).value_or(AssetStatus::pending);
    asset.error = row.text(18, like.error);
    asset.rating = row.integer(19).value_or(0);
    asset.label = row.raw(20, allLabelColors);
    asset.pick = pickFromRaw(row.integer(21).value_or(0)).value_or(Pick::none);
    asset.focusScore = row.real(22);
    asset.regionScore = row.real(23);
    asset.blurry = row.integer(24).value_or(0) != 0;
    asset.phash = row.text(25, like.phash);
    asset.group = row.text(26, like.group);
    asset.hasPreview = row.flag(27);
    asset.hasThumb = row.flag(28);
    asset.hasGrid = row.flag(29);
    asset.isProvisional = false;
    return asset;
}

const QByteArray& rowsAtListedPathsStatement()
{
    // The list's own columns are renamed so that none of them (json_each has an "id" and a "path")
    // shadows an asset column.
    static const QByteArray statement =
        QByteArray("WITH listed(slot, listed_path) AS (SELECT key, value FROM json_each(?1))\n"
                   "SELECT ") +
        DatabaseStatementText::assetColumnList +
        ", slot, location_state = 'active'\n"
        "FROM listed CROSS JOIN assets ON path = listed_path;";
    return statement;
}

std::string listedPaths(const QList<Asset>& photos, const std::vector<qsizetype>& slots)
{
    std::string json;
    if (!slots.empty())
        json.reserve(slots.size() * static_cast<std::size_t>(photos.at(slots.front()).url.size() + 4) + 2);
    json.push_back('[');
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (i)
            json.push_back(',');
        appendJsonString(json, photos.at(slots[i]).url);
    }
    json.push_back(']');
    return json;
}

} // namespace tarvo::AssetRowReading
