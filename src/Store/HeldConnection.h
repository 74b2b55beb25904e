#pragma once
// The connection's own mutex, held across a read of many rows, so that the column calls of each
// row re-enter it instead of taking it afresh each time. Only for code under the catalogue's
// lock, which already keeps every other thread off the connection.

#include <sqlite3.h>

namespace tarvo {

class HeldConnection {
public:
    explicit HeldConnection(sqlite3_stmt* statement) : mutex_(sqlite3_db_mutex(sqlite3_db_handle(statement)))
    {
        sqlite3_mutex_enter(mutex_); // no mutex (a single-threaded connection): nothing to hold
    }
    ~HeldConnection() { sqlite3_mutex_leave(mutex_); }
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;

private:
    sqlite3_mutex* mutex_;
};

} // namespace tarvo
