#pragma once
// Moving one element of a list to another place: only the elements between the two places shift.

#include <QList>
#include <QTypeInfo>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace tarvo {

// The element at `from` leaves and `value` takes its new place `to` (an index of the list as it is
// after the move). Element types that may be moved as bytes shift by one memmove.
template <class T> void moveWithin(QList<T>& list, qsizetype from, qsizetype to, T value)
{
    T* data = list.data(); // the caller holds the only reference, so this copies nothing
    if constexpr (QTypeInfo<T>::isRelocatable) {
        data[from].~T();
        if (from < to)
            std::memmove(static_cast<void*>(data + from), static_cast<const void*>(data + from + 1),
                         static_cast<size_t>(to - from) * sizeof(T));
        else if (to < from)
            std::memmove(static_cast<void*>(data + to + 1), static_cast<const void*>(data + to),
                         static_cast<size_t>(from - to) * sizeof(T));
        new (data + to) T(std::move(value));
    } else {
        if (from < to)
            std::move(data + from + 1, data + to + 1, data + from);
        else if (to < from)
            std::move_backward(data + to, data + from, data + from + 1);
        data[to] = std::move(value);
    }
}

} // namespace tarvo
