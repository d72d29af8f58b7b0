#ifndef VRZ_PICTURES_TEXTUREPNG_H
#define VRZ_PICTURES_TEXTUREPNG_H

#include "commands/batchexport.h"
#include "commands/resourceexport.h"
#include "content/ddstexture.h"

#include <QByteArray>
#include <QString>

namespace vrz {

class BundleFile;

// The PNG file of a texture's top level, the one picture that leaves the program for editing: what
// `vrzbundle png`, the window's "Save as PNG..." and a model export's embedded texture all write, so
// that every road out gives the same bytes. Decoded as the game shows the texture, not as the preview
// does, so that an unchanged picture imported again gives the same colours back; a DXT1 texture with
// transparent texels gives a PNG with alpha, an opaque one an RGB PNG.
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
    bool write(int index, const QString &path, DeferredCommits *deferred, QString *error) override;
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

// A model export's texture pictures: the same PNG bytes as the picture export.
class TexturePngPictures : public TexturePictures
{
public:
    explicit TexturePngPictures(const BundleFile &bundle)
        : m_Writer(bundle)
    {
    }
    bool png(int textureIndex, QByteArray &png, QString *error) override
    {
        return m_Writer.encode(textureIndex, png, error);
    }

private:
    PictureWriter m_Writer;
};

// Writes the PNG of one texture to path through the atomic writer.
bool saveTexturePng(const BundleFile &bundle, int index, const QString &path, QString *error = nullptr);

} // namespace vrz

#endif
