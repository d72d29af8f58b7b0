/*
 * Turns type codes and resource indexes into the words and names shown to users; the other helpers
 * build on resourceTypeName and resourceIndexText, so a name or the padding is decided in one
 * place.
 */
#include "container/bundleformat.h"

namespace vrz {

QString resourceTypeName(quint32 type)
{
    switch (type) {
    case ResourceTexture:
        return QStringLiteral("texture");
    case ResourceMaterial:
        return QStringLiteral("material");
    case ResourceModel:
        return QStringLiteral("model");
    default:
        return QStringLiteral("unknown");
    }
}

QString resourceIndexText(int index)
{
    return QStringLiteral("%1").arg(index, 4, 10, QLatin1Char('0'));
}

QString resourceBaseName(int index)
{
    return QStringLiteral("file_") + resourceIndexText(index);
}

QString wrongTypeReason(quint32 type, const QString &wanted)
{
    const QString name = resourceTypeName(type);
    // The fallback is recognised by its text, so it must stay equal to the default in
    // resourceTypeName. Code 7 gives "a resource of unknown type 7", while code 2 gives "a
    // material".
    const QString what = name == QLatin1String("unknown") ? QStringLiteral("a resource of unknown type %1").arg(type)
                                                          : QStringLiteral("a ") + name;
    return what + QStringLiteral(", not ") + wanted;
}

} // namespace vrz
