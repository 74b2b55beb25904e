/*
 * Keeps a table from identifier to place in step with a list that is being edited, and checks it
 * against a table built afresh. A plain string list serves as the model: each move, removal or
 * insertion is made on both, and then every way of reading the table must agree with the list.
 * Tables filled with arbitrary numbers, or remapped from another table, can be read but refuse
 * edits.
 */
#include "State/OrderIndex.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <random>

namespace tarvo {
namespace {

OrderIndex built(const QStringList& ids)
{
    OrderIndex index;
    for (const QString& id : ids)
        index.append(id);
    return index;
}

// Every identifier reads its place in `ids`, through every way of reading the table.
void expectPlaces(const OrderIndex& index, const QStringList& ids)
{
    // A failed assertion here leaves only this helper; the calling test goes on to its next
    // statement.
    ASSERT_EQ(index.size(), ids.size());
    for (int i = 0; i < ids.size(); ++i) {
        ASSERT_EQ(index.position(ids.at(i)), i) << ids.at(i).toStdString();
        ASSERT_EQ(index.value(ids.at(i), -1), i);
        ASSERT_EQ(index.constFind(ids.at(i)).value(), i);
    }
    int walked = 0;
    // The walk may come in any order, so each key is looked up in the list. An entry left behind
    // by a removal would be found at -1 and fail.
    for (auto it = index.cbegin(); it != index.cend(); ++it, ++walked)
        ASSERT_EQ(ids.indexOf(it.key()), it.value());
    ASSERT_EQ(walked, ids.size());
}

TEST(OrderIndex, FollowsMovesDeparturesAndArrivalsAsAFreshTableWouldRead)
{
    std::mt19937 random(7);
    QStringList ids;
    for (int i = 0; i < 200; ++i)
        ids.append(QStringLiteral("p%1").arg(i));
    OrderIndex index = built(ids);
    int next = 200;
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        const int kind = static_cast<int>(random() % 3);
        if (kind == 0 && ids.size() > 1) {
            const int from = static_cast<int>(random() % ids.size());
            const int to = static_cast<int>(random() % ids.size());
            ids.move(from, to);
            ASSERT_TRUE(index.move(from, to));
        } else if (kind == 1 && !ids.isEmpty()) {
            const int at = static_cast<int>(random() % ids.size());
            // The table is edited first because it needs the identifier, which is gone from the
            // list after the next step.
            ASSERT_TRUE(index.removeAt(at, ids.at(at)));
            ids.removeAt(at);
            ASSERT_FALSE(index.contains(QStringLiteral("gone")));
        } else {
            // One more than the size is allowed for, so an insertion can also land at the very
            // end.
            const int at = static_cast<int>(random() % (ids.size() + 1));
            // The counter only rises, so an identifier is not used again after its removal.
            const QString id = QStringLiteral("n%1").arg(next++);
            ids.insert(at, id);
            ASSERT_TRUE(index.insertAt(at, id));
        }
        expectPlaces(index, ids);
        ASSERT_EQ(index, built(ids));
    }
    EXPECT_FALSE(index.position(QStringLiteral("p-none")));
    EXPECT_EQ(index.value(QStringLiteral("p-none"), -1), -1);
}

TEST(OrderIndex, EditsItCannotFollowChangeNothing)
{
    OrderIndex index = built({"a", "b", "c"});
    EXPECT_FALSE(index.move(0, 3));
    EXPECT_FALSE(index.removeAt(-1, "a"));
    // With three entries, 3 would be a valid place to insert, at the end; 4 is the first that is
    // not.
    EXPECT_FALSE(index.insertAt(4, "d"));
    expectPlaces(index, {"a", "b", "c"});

    // Filled with arbitrary numbers (stack members share their stack's tile): read, not edited.
    OrderIndex tiles{{"a", 0}, {"b", 1}, {"c", 1}};
    EXPECT_FALSE(tiles.move(0, 1));
    EXPECT_FALSE(tiles.insertAt(0, "z"));
    EXPECT_EQ(tiles.value("c", -1), 1);
    EXPECT_NE(tiles, built({"a", "b", "c"}));
    // Equality compares the number each identifier reads, not the order in which the entries were
    // added.
    EXPECT_EQ(built({"a", "b", "c"}), (OrderIndex{{"c", 2}, {"a", 0}, {"b", 1}}));
}

TEST(OrderIndex, ARemappedTableReadsEachPlacesNewNumberAndLeavesItsSourceAlone)
{
    OrderIndex order = built({"a", "b", "c", "d"});
    ASSERT_TRUE(order.insertAt(4, QStringLiteral("e")));
    ASSERT_TRUE(order.removeAt(1, QStringLiteral("b"))); // leaves a ticket no identifier reaches
    // a c d e, with b and d sharing tile 1 as the members of one stack would, e past the list.
    const OrderIndex tiles = order.remapped({0, 1, 1});
    // After the edits a, c, d and e stand at 0, 1, 2 and 3. The three numbers given map the first
    // three places to 0, 1 and 1; place 3 has none, so e reads -1.
    EXPECT_EQ(tiles, (OrderIndex{{"a", 0}, {"c", 1}, {"d", 1}, {"e", -1}}));
    EXPECT_FALSE(tiles.contains(QStringLiteral("b")));

    // The two share their identifiers until one of them changes.
    ASSERT_TRUE(order.insertAt(0, QStringLiteral("f")));
    expectPlaces(order, {"f", "a", "c", "d", "e"});
    EXPECT_EQ(tiles, (OrderIndex{{"a", 0}, {"c", 1}, {"d", 1}, {"e", -1}}));
    // The move is tried on a copy, because the remapped table is const.
    EXPECT_FALSE(OrderIndex(tiles).move(0, 1)) << "a remapped table does not follow edits";
}

} // namespace
} // namespace tarvo
