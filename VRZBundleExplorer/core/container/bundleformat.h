#ifndef VRZ_BUNDLEFORMAT_H
#define VRZ_BUNDLEFORMAT_H

#include <QtGlobal>
#include <QString>

#include <cstdint>
#include <vector>

namespace vrz {

// Every stored record is read and written byte for byte; the game writes them little-endian.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "bundle records are read in place and are little-endian");

#pragma pack(push, 1)
struct BundleHeader
{
    quint32 unused0;
    quint32 unused4;
    quint32 unused8;
    quint32 tailOffset;
    quint32 entryCount;
    quint32 unused20;
    quint32 headerAreaOffset;
    quint32 bodyAreaOffset;
    quint32 extraAreaOffsets[2];
    quint32 unused40;
    quint32 unused44;
};

struct BundleEntry
{
    quint8 unused0[16];
    quint32 headerSizeWord;
    quint32 bodySizeWord;
    quint8 unused24[8];
    quint32 headerPackedSize;
    quint32 bodyPackedSize;
    quint8 unused40[8];
    quint32 headerPartOffset;
    quint32 bodyPartOffset;
    quint8 unused56[12];
    quint32 type;
    quint8 unused72[8];
};
#pragma pack(pop)

static_assert(sizeof(BundleHeader) == 48, "a bundle header is 48 bytes on disk");
static_assert(sizeof(BundleEntry) == 80, "a bundle entry is 80 bytes on disk");

// Only the low 24 bits of a size word are a size; the high byte belongs to the game.
constexpr quint32 kSizeWordMask = 0xFFFFFF;

struct ResourceInfo
{
    quint32 headerOffset;
    quint32 bodyOffset;
    quint32 headerSize;
    quint32 bodySize;
    quint32 headerPackedSize;
    quint32 bodyPackedSize;
    quint32 type;
};

enum ResourceType : quint32 {
    ResourceTexture = 1,
    ResourceMaterial = 2,
    ResourceModel = 5,
};

enum class ResourcePart { Header, Body };

using ByteVector = std::vector<quint8>;

QString resourceTypeName(quint32 type);

// "file_0007" for index 7, "file_10000" for 10000: the name that ties exported, dumped and
// replacement files to a resource index.
QString resourceBaseName(int index);
// The index alone, zero-padded to at least four digits: "0007".
QString resourceIndexText(int index);
// "a material, not a texture": why a resource of the wrong type was not worked on.
QString wrongTypeReason(quint32 type, const QString &wanted);

inline QString resourceFileName(int index, const QString &extension)
{
    return resourceBaseName(index) + extension;
}

} // namespace vrz

#endif
