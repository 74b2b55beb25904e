#pragma once
// The process's in-process publish-and-subscribe channel: a notification is a name and a
// user-info map, delivered synchronously to every observer on the posting thread.

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace tarvo {

class NotificationCenter final : public QObject {
    Q_OBJECT
public:
    static NotificationCenter& shared();

    // Observers of `name` run before post() returns.
    void post(const QString& name, const QVariantMap& userInfo = {});

    // Calls `handler` for every notification named `name` while `context` lives (disconnect the
    // returned connection to stop earlier).
    QMetaObject::Connection observe(const QString& name, QObject* context,
                                    std::function<void(const QVariantMap&)> handler);

Q_SIGNALS:
    void posted(const QString& name, const QVariantMap& userInfo);

private:
    NotificationCenter() = default;
};

} // namespace tarvo
