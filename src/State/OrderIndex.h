#pragma once
// Identifier to position: where each photo stands in the visible order, or which tile shows it.
//
// Read like a hash of identifiers to numbers, but each identifier maps to a ticket and each ticket
// to its number, so that after one photo moved, left or arrived only the numbers of the positions
// it crossed change, and those are rewritten in a plain array without hashing a single identifier.
// A table filled position by position (`append`) knows which ticket stands where and can follow
// such edits; one filled with arbitrary numbers (`insert`) is rebuilt instead.

#include <QHash>
#include <QString>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo {

class OrderIndex final {
public:
    // Reads as a hash's iterator does: key() the identifier, value() its number.
    class const_iterator {
    public:
        const QString& key() const { return it_.key(); }
        int value() const { return (*numbers_)[static_cast<size_t>(it_.value())]; }
        const_iterator& operator++()
        {
            ++it_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return it_ == other.it_; }

    private:
        friend class OrderIndex;
        const_iterator(QHash<QString, int>::const_iterator it, const std::vector<int>* numbers)
            : it_(it), numbers_(numbers)
        {
        }
        QHash<QString, int>::const_iterator it_;
        const std::vector<int>* numbers_ = nullptr;
    };

    OrderIndex() = default;
    // Each identifier with its number, as `insert` puts them.
    OrderIndex(std::initializer_list<std::pair<QString, int>> entries);

    qsizetype size() const { return tickets_.size(); }
    bool isEmpty() const { return tickets_.isEmpty(); }
    bool contains(const QString& id) const { return tickets_.contains(id); }
    int value(const QString& id, int fallback = 0) const;
    std::optional<int> position(const QString& id) const;
    const_iterator constFind(const QString& id) const { return {tickets_.constFind(id), &numbers_}; }
    const_iterator cbegin() const { return {tickets_.cbegin(), &numbers_}; }
    const_iterator cend() const { return {tickets_.cend(), &numbers_}; }

    void reserve(qsizetype count);
    // `id` at the next position; a repeated identifier keeps its last position. Inline: an order
    // of tens of thousands of photos is filled through this.
    void append(const QString& id)
    {
        if (!follows_ || !freeTickets_.empty()) {
            appendElsewhere(id);
            return;
        }
        // A repeated identifier's earlier ticket keeps standing at its position, reachable by none.
        const int ticket = static_cast<int>(numbers_.size());
        numbers_.push_back(static_cast<int>(atPosition_.size()));
        atPosition_.push_back(ticket);
        tickets_.insert(id, ticket);
    }
    // `id` maps to `number`, whatever stands elsewhere; the table then no longer follows edits.
    void insert(const QString& id, int number);

    // The same identifiers, each mapped to `numberOf` at its number here (-1 past its end): a
    // display index from an order index without hashing an identifier again. The result does
    // not follow edits.
    OrderIndex remapped(const std::vector<int>& numberOf) const;

    // The edits below follow one photo through a table filled position by position. Each
    // answers false, and changes nothing, when the table cannot follow it (filled otherwise, or
    // a position it does not have): the caller then builds the table afresh.

    // The photo at `from` now stands at `to` (a position after the move); the photos between
    // shift by one.
    bool move(int from, int to);
    // The photo `id` at `position` left; the photos after it move up.
    bool removeAt(int position, const QString& id);
    // `id` arrived at `position`; the photos from there on move down.
    bool insertAt(int position, const QString& id);

    // Equal when every identifier maps to the same number.
    bool operator==(const OrderIndex& other) const;

private:
    void appendElsewhere(const QString& id);
    int newTicket(int number);
    void renumber(int first, int last);

    QHash<QString, int> tickets_; // identifier to ticket
    std::vector<int> numbers_;    // ticket to its number, -1 for a ticket no longer in use
    std::vector<int> atPosition_; // position to the ticket standing there, while following
    std::vector<int> freeTickets_;
    bool follows_ = true;
};

} // namespace tarvo
