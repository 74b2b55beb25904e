/*
 * Keeps two arrays in step: numbers_ answers lookups by ticket, while atPosition_ tells which
 * ticket stands at a position. A lookup hashes the identifier once, then reads numbers_. The edits
 * move, removeAt and insertAt first change atPosition_, then have renumber write the touched range
 * back into numbers_. A call to insert drops atPosition_ and ends following, after which those
 * three answer false.
 */
#include "State/OrderIndex.h"

#include <algorithm>

namespace tarvo {

OrderIndex::OrderIndex(std::initializer_list<std::pair<QString, int>> entries)
{
    reserve(static_cast<qsizetype>(entries.size()));
    for (const auto& [id, number] : entries)
        insert(id, number);
}

int OrderIndex::value(const QString& id, int fallback) const
{
    const auto found = tickets_.constFind(id);
    return found == tickets_.cend() ? fallback : numbers_[static_cast<size_t>(found.value())];
}

std::optional<int> OrderIndex::position(const QString& id) const
{
    const auto found = tickets_.constFind(id);
    if (found == tickets_.cend())
        return std::nullopt;
    return numbers_[static_cast<size_t>(found.value())];
}

void OrderIndex::reserve(qsizetype count)
{
    tickets_.reserve(count);
    numbers_.reserve(static_cast<size_t>(count));
    if (follows_)
        atPosition_.reserve(static_cast<size_t>(count));
}

// A freed slot is taken before numbers_ grows. Since numbers_ never shrinks here, a ticket held in
// the hash stays a valid subscript.
int OrderIndex::newTicket(int number)
{
    if (!freeTickets_.empty()) {
        const int ticket = freeTickets_.back();
        freeTickets_.pop_back();
        numbers_[static_cast<size_t>(ticket)] = number;
        return ticket;
    }
    numbers_.push_back(number);
    return static_cast<int>(numbers_.size() - 1);
}

void OrderIndex::appendElsewhere(const QString& id)
{
    if (!follows_) {
        // Without positions, the next number is the count of distinct identifiers: with three
        // held, a new one gets 3.
        insert(id, static_cast<int>(tickets_.size()));
        return;
    }
    const int ticket = newTicket(static_cast<int>(atPosition_.size()));
    atPosition_.push_back(ticket);
    tickets_.insert(id, ticket);
}

void OrderIndex::insert(const QString& id, int number)
{
    // An arbitrary number may leave gaps or repeats, which atPosition_ cannot express, so
    // following ends before the number is stored.
    if (follows_) {
        follows_ = false;
        atPosition_ = {};
    }
    if (const auto found = tickets_.constFind(id); found != tickets_.cend())
        numbers_[static_cast<size_t>(found.value())] = number;
    else
        tickets_.insert(id, newTicket(number));
}

OrderIndex OrderIndex::remapped(const std::vector<int>& numberOf) const
{
    OrderIndex out;
    out.tickets_ = tickets_; // shared, not copied
    out.follows_ = false;
    out.numbers_.resize(numbers_.size());
    for (size_t ticket = 0; ticket < numbers_.size(); ++ticket) {
        const int number = numbers_[ticket];
        // Released tickets hold -1 and must stay -1. With numbers {2, 0, -1} and numberOf {5, 7}
        // the result is {-1, 5, -1}.
        out.numbers_[ticket] = number >= 0 && static_cast<size_t>(number) < numberOf.size()
                                   ? numberOf[static_cast<size_t>(number)]
                                   : -1;
    }
    return out;
}

void OrderIndex::renumber(int first, int last)
{
    for (int position = first; position <= last; ++position)
        numbers_[static_cast<size_t>(atPosition_[static_cast<size_t>(position)])] = position;
}

bool OrderIndex::move(int from, int to)
{
    const int count = static_cast<int>(atPosition_.size());
    if (!follows_ || from < 0 || from >= count || to < 0 || to >= count)
        return false;
    const auto at = atPosition_.begin();
    // Rotating shifts only the span between both places: tickets A B C D with move(0, 2) become B
    // C A D, and positions 0 to 2 are renumbered.
    if (from < to)
        std::rotate(at + from, at + from + 1, at + to + 1);
    else if (to < from)
        std::rotate(at + to, at + from, at + from + 1);
    renumber(std::min(from, to), std::max(from, to));
    return true;
}

bool OrderIndex::removeAt(int position, const QString& id)
{
    const int count = static_cast<int>(atPosition_.size());
    if (!follows_ || position < 0 || position >= count)
        return false;
    const int ticket = atPosition_[static_cast<size_t>(position)];
    atPosition_.erase(atPosition_.begin() + position);
    numbers_[static_cast<size_t>(ticket)] = -1;
    freeTickets_.push_back(ticket);
    // A repeated identifier maps to its later ticket, so removing its earlier position must leave
    // the hash entry alone.
    if (const auto found = tickets_.find(id); found != tickets_.end() && found.value() == ticket)
        tickets_.erase(found);
    // One ticket fewer stands now, so the last position is count - 2; after removing the final one
    // the range is empty.
    renumber(position, count - 2);
    return true;
}

bool OrderIndex::insertAt(int position, const QString& id)
{
    const int count = static_cast<int>(atPosition_.size());
    if (!follows_ || position < 0 || position > count)
        return false;
    const int ticket = newTicket(position);
    atPosition_.insert(atPosition_.begin() + position, ticket);
    tickets_.insert(id, ticket);
    renumber(position, count);
    return true;
}

bool OrderIndex::operator==(const OrderIndex& other) const
{
    if (size() != other.size())
        return false;
    // Tickets depend on the history of edits, so equality compares the numbers they lead to, never
    // the tickets themselves.
    for (auto it = tickets_.cbegin(); it != tickets_.cend(); ++it) {
        const std::optional<int> there = other.position(it.key());
        if (!there || *there != numbers_[static_cast<size_t>(it.value())])
            return false;
    }
    return true;
}

} // namespace tarvo
