#ifndef VRZ_PICTURES_TEXTUREPNG_H
#define VRZ_PICTURES_TEXTUREPNG_H

#include "commands/batchexport.h"
#include "content/ddstexture.h"

#include <QByteArray>
#include <QString>

namespace vrz {

class BundleFile;

// The PNG file of a texture's top level, the one picture that leaves the program for editing: what
// `vrzbundle png`, the window's "Save as PNG..." and a model export's embedded texture all write, so
// that every road out gives the same bytes.
bool texturePngBytes(const BundleFile &bundle, int index, QByteArray &png, QString *error = nullptr);

// The same PNG as a writer of the one export loop (the core has no image classes, so it lives here).
class PictureWriter : public ItemWriter
{
public:
    explicit PictureWriter(const BundleFile &bundle)
        : m_Bundle(bundle)
    {
    }

    QString extension(quint32 type, QString *why) const override;
    bool write(int index, const QString &path, QString *error) override;
    // The PNG bytes of one texture, reusing this writer's buffers.
    bool encode(int index, QByteArray &png, QString *error);
    // The top level decoded (up to six bytes per byte of DXT1 data) and its PNG beside the parts.
    quint64 memoryNeed(const ResourceInfo &info) const override;
    void releaseMemory() override;

private:
    bool encodeNamed(int index, const QString &name, QByteArray &png, QString *error);

    const BundleFile &m_Bundle;
    CDDSTexture m_Texture;
    ByteVector m_Header;
    PreviewPixels m_Pixels;
    QByteArray m_Png;
};

// Writes the PNG of one texture to path through the atomic writer.
bool saveTexturePng(const BundleFile &bundle, int index, const QString &path, QString *error = nullptr);

} // namespace vrz

#endif
