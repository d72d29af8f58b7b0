#ifndef VRZ_DXTENCODER_H
#define VRZ_DXTENCODER_H

#include <QByteArray>
#include <QtGlobal>

#include <vector>

// A picture in memory: width x height pixels of four bytes each, red, green, blue, alpha.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<quint8> rgba;

    Picture(int w, int h)
        : width(w)
        , height(h)
        , rgba(size_t(w) * size_t(h) * 4, 0)
    {
    }
    quint8 *at(int x, int y) { return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
    const quint8 *at(int x, int y) const { return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
};

// The next mip level: each pixel the average of a 2 x 2 square (a side of 1 stays 1).
Picture halved(const Picture &p);

// A plain block encoder, good enough for pictures that should be recognisable in a preview: the
// two colours furthest apart along the block's main colour direction become the end points, and
// each pixel takes the nearest palette entry. Edge blocks repeat the last row and column.
QByteArray encodeDXT1(const Picture &p);
QByteArray encodeDXT5(const Picture &p);
// 32-bit pixels as D3DFMT_A8R8G8B8 stores them: blue, green, red, alpha.
QByteArray encodeBGRA(const Picture &p);

#endif
