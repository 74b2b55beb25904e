/*
 * Sends every notification through one shared Qt signal, whatever its name; each observer's
 * connection compares the name itself, so a post calls every connected lambda.
 */
#include "State/NotificationCenter.h"

namespace tarvo {

NotificationCenter& NotificationCenter::shared()
{
    static NotificationCenter* center = new NotificationCenter; // lives for the whole process
    return *center;
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    Q_EMIT posted(name, userInfo);
}

QMetaObject::Connection NotificationCenter::observe(const QString& name, QObject* context,
                                                    std::function<void(const QVariantMap&)> handler)
{
    // `context` only bounds the connection's lifetime: being direct, it runs the handler inside
    // the emit even when `context` belongs to another thread.
    return connect(
        this, &NotificationCenter::posted, context,
        [name, handler = std::move(handler)](const QString& posted, const QVariantMap& userInfo) {
            if (posted == name)
                handler(userInfo);
        },
        Qt::DirectConnection);
}

} // namespace tarvo
