/*
 * Copies words and byte runs between raw memory, QByteArray, std::vector and files, with no bounds
 * checks on the offsets it is given.
 */
#include "bytes.h"

#include <QFile>
#include <QRandomGenerator>

#include <cstring>

namespace fixtures {

quint32 get32(const void *p)
{
    // memcpy rather than a cast, because a word in a file image may sit at an address that is not
    // a multiple of four.
    quint32 v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

void put32(void *p, quint32 v)
{
    std::memcpy(p, &v, 4);
}

quint32 get32(const QByteArray &b, qsizetype offset)
{
    return get32(b.constData() + offset);
}

void put32(QByteArray &b, qsizetype offset, quint32 v)
{
    put32(b.data() + offset, v);
}

void put16(QByteArray &b, qsizetype offset, quint16 v)
{
    std::memcpy(b.data() + offset, &v, 2);
}

QByteArray toBytes(const std::vector<quint8> &v)
{
    return toBytes(v.data(), v.size());
}

QByteArray toBytes(const quint8 *p, size_t n)
{
    return QByteArray(reinterpret_cast<const char *>(p), qsizetype(n));
}

std::vector<quint8> toVector(const QByteArray &b)
{
    return std::vector<quint8>(b.begin(), b.end());
}

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // A short write counts as a failure too.
    return f.write(bytes) == bytes.size();
}

QByteArray noise(int size, quint32 seed)
{
    QByteArray b(size, '\0');
    QRandomGenerator g(seed);
    for (char &c : b)
        c = char(g.bounded(256));
    return b;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // An empty result can therefore mean an unreadable file or a file of no bytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace fixtures
