/*
 * Packs a loupe command into a notification's user-info map and unpacks it again; post() and
 * from() have to agree on the key and on the exact type stored under it.
 */
#include "State/LoupeCommand.h"

#include "State/NotificationCenter.h"

#include <QVariant>

namespace tarvo {

bool LoupeCommand::operator==(const LoupeCommand& other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::magnify:
        return multiplier == other.multiplier;
    case Kind::pan:
        return dx == other.dx && dy == other.dy;
    // Fields that the kind does not use are ignored, so they cannot make two such commands differ.
    default:
        return true;
    }
}

const QString& LoupeCommand::notificationName()
{
    static const QString name = QStringLiteral("TarvoLoupeCommand");
    return name;
}

const QString& LoupeCommand::userInfoKey()
{
    static const QString key = QStringLiteral("command");
    return key;
}

void LoupeCommand::post() const
{
    NotificationCenter::shared().post(notificationName(), {{userInfoKey(), QVariant::fromValue(*this)}});
}

std::optional<LoupeCommand> LoupeCommand::from(const QVariantMap& userInfo)
{
    const auto it = userInfo.constFind(userInfoKey());
    // The type must match exactly, because value() would turn a foreign entry into a default
    // command, which is resetFit.
    if (it == userInfo.constEnd() || it->metaType() != QMetaType::fromType<LoupeCommand>())
        return std::nullopt;
    return it->value<LoupeCommand>();
}

} // namespace tarvo
