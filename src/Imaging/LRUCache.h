#pragma once
// A least-recently-used map bounded by an entry count and, optionally, a total cost. The image
// caches keep one each: the loupe cache counts images, the thumbnail cache counts decoded bytes.
//
// A plain value without locking: its owner keeps it under its own lock or thread. Eviction never
// removes the last entry, however far it exceeds the limits, so the photo just decoded is always
// kept; only trim(toCount:) may empty the cache.

#include <QHash>

#include <cstdint>
#include <iterator>
#include <list>
#include <optional>
#include <utility>

namespace tarvo {

template <class Key, class Value> class LRUCache {
public:
    // A costLimit below 1 sets no cost bound.
    LRUCache(std::int64_t countLimit, std::int64_t costLimit) : countLimit_(countLimit), costLimit_(costLimit)
    {
    }

    LRUCache(const LRUCache& other) : countLimit_(other.countLimit_), costLimit_(other.costLimit_)
    {
        copyEntriesFrom(other);
    }
    LRUCache& operator=(const LRUCache& other)
    {
        if (this != &other) {
            removeAll();
            countLimit_ = other.countLimit_;
            costLimit_ = other.costLimit_;
            copyEntriesFrom(other);
        }
        return *this;
    }
    LRUCache(LRUCache&&) noexcept = default;
    LRUCache& operator=(LRUCache&&) noexcept = default;

    std::int64_t count() const { return static_cast<std::int64_t>(store_.size()); }
    std::int64_t countLimit() const { return countLimit_; }
    std::int64_t costLimit() const { return costLimit_; }
    std::int64_t totalCost() const { return totalCost_; }

    // Recency unchanged.
    bool contains(const Key& key) const { return store_.contains(key); }

    // On a hit the key becomes the most recently used.
    std::optional<Value> value(const Key& key)
    {
        auto found = store_.find(key);
        if (found == store_.end())
            return std::nullopt;
        touch(found->position);
        return found->value;
    }

    // Inserts or replaces (the new cost replaces the old), makes the key the most recently used,
    // then evicts least recently used entries beyond the limits.
    void setValue(Value value, const Key& key, std::int64_t cost)
    {
        auto found = store_.find(key);
        if (found != store_.end()) {
            totalCost_ -= found->cost;
            found->value = std::move(value);
            found->cost = cost;
            touch(found->position);
        } else {
            order_.push_back(key);
            store_.insert(key, Entry{std::move(value), cost, std::prev(order_.end())});
        }
        totalCost_ += cost;
        evict();
    }

    std::optional<Value> removeValue(const Key& key)
    {
        auto found = store_.find(key);
        if (found == store_.end())
            return std::nullopt;
        Value value = std::move(found->value);
        totalCost_ -= found->cost;
        order_.erase(found->position);
        store_.erase(found);
        return value;
    }

    void removeAll()
    {
        store_ = {};
        order_.clear();
        totalCost_ = 0;
    }

    // Drops least recently used entries until at most `n` remain (a negative n counts as 0).
    void trim(std::int64_t n)
    {
        const std::int64_t limit = n < 0 ? 0 : n;
        while (count() > limit && !order_.empty())
            removeOldest();
    }

    // Keys from least to most recently used.
    QList<Key> keysByRecency() const { return QList<Key>(order_.begin(), order_.end()); }

private:
    using Order = std::list<Key>;
    struct Entry {
        Value value;
        std::int64_t cost = 0;
        typename Order::iterator position;
    };

    void touch(typename Order::iterator position) { order_.splice(order_.end(), order_, position); }

    bool withinLimits() const
    {
        return count() <= countLimit_ && (costLimit_ < 1 || totalCost_ <= costLimit_);
    }

    void evict()
    {
        while (store_.size() >= 2 && !withinLimits())
            removeOldest();
    }

    void removeOldest()
    {
        auto found = store_.find(order_.front());
        if (found != store_.end()) {
            totalCost_ -= found->cost;
            store_.erase(found);
        }
        order_.pop_front();
    }

    void copyEntriesFrom(const LRUCache& other)
    {
        for (const Key& key : other.order_) {
            const Entry& entry = other.store_[key];
            order_.push_back(key);
            store_.insert(key, Entry{entry.value, entry.cost, std::prev(order_.end())});
            totalCost_ += entry.cost;
        }
    }

    QHash<Key, Entry> store_;
    Order order_; // least recently used first
    std::int64_t totalCost_ = 0;
    std::int64_t countLimit_ = 0;
    std::int64_t costLimit_ = 0;
};

} // namespace tarvo
