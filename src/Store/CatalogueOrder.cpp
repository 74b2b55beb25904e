#include "Store/CatalogueOrder.h"

#include "Model/NaturalKey.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace tarvo {

namespace {

// Runs body(i) for every i in [0, count), spread over the cores for long lists.
template <class F> void parallelFor(qsizetype count, F&& body)
{
    constexpr qsizetype serialBelow = 2048;
    const qsizetype workers =
        count < serialBelow
            ? 1
            : std::max<qsizetype>(1, static_cast<qsizetype>(std::thread::hardware_concurrency()));
    if (workers == 1) {
        for (qsizetype i = 0; i < count; ++i)
            body(i);
        return;
    }
    std::vector<std::jthread> threads;
    const qsizetype chunk = (count + workers - 1) / workers;
    for (qsizetype first = 0; first < count; first += chunk)
        threads.emplace_back([&, first] {
            for (qsizetype i = first, end = std::min(count, first + chunk); i < end; ++i)
                body(i);
        });
}

} // namespace

QList<Asset> sortedByNaturalPathOrder(QList<Asset> assets)
{
    if (assets.size() < 2)
        return assets;
    std::vector<Scanner::NaturalKey> keys(static_cast<std::size_t>(assets.size()));
    const QList<Asset>& source = assets; // read-only across threads, never detached
    parallelFor(source.size(),
                [&](qsizetype i) { keys[static_cast<std::size_t>(i)] = Scanner::NaturalKey(source[i].url); });
    // Rows read by path usually come in natural order already (camera names are zero-padded):
    // one pass finds that out, where sorting would compare every row again on every merge level.
    if (std::is_sorted(keys.begin(), keys.end()))
        return assets;
    std::vector<qsizetype> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<qsizetype>(i);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return keys[static_cast<std::size_t>(a)] < keys[static_cast<std::size_t>(b)];
    });
    QList<Asset> sorted;
    sorted.reserve(assets.size());
    for (qsizetype index : order)
        sorted.append(std::move(assets[index]));
    return sorted;
}

} // namespace tarvo
