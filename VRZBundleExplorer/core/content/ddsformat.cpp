/*
 * Spells a 32-bit code as text for messages.
 */
#include "content/ddsformat.h"

namespace vrz {

QString fourCCText(quint32 code)
{
    QString text;
    for (int i = 0; i < 4; ++i) {
        // The lowest byte comes first: 0x31545844 gives DXT1.
        const char c = char((code >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? QLatin1Char(c) : QLatin1Char('?');
    }
    return text;
}

} // namespace vrz
