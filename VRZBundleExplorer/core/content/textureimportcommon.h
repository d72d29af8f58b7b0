#ifndef VRZ_TEXTUREIMPORTCOMMON_H
#define VRZ_TEXTUREIMPORTCOMMON_H

// What the reading of pictures and DDS files, the mip filter and the block encoder share; not for
// use outside them.

#include "container/failure.h"
#include "container/workerpool.h"
#include "content/dxt.h"
#include "content/gametexture.h"
#include "content/textureimport.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace vrz::textureimport {

// The threads a step of the import runs on: the pool options share, or else threads of its own, as
// many as threads asks for (0: one per processor core) the calling one included, but no more than
// the most items the step runs at once can use.
class ImportThreads
{
public:
    ImportThreads(const TextureImportOptions *options, int threads, int mostItems);
    WorkerPool &pool() { return *m_Pool; }

private:
    std::optional<WorkerPool> m_Own;
    WorkerPool *m_Pool = nullptr;
};

// Asks the progress callback whether to go on; no callback: always.
bool goOn(const TextureImportOptions *options, TextureImportProgress::Stage stage, int level, int levelCount,
          qint64 done, qint64 total);

// Thrown inside the import when the progress callback cancels it, caught where it started.
struct ImportCancelled
{
};

// A picture of another size scaled to the texture's, in linear light with colour weighted by alpha
// like the mip levels. Byte pixels in and out keep the memory to the two pictures, whatever their size.
bool resizePicture(const RgbaPicture &src, int width, int height, RgbaPicture &dst);

// Each level is filtered from the one above, kept in floating point between levels so that rounding
// does not build up down the chain. Filtering every level straight from the picture costs more for
// each smaller level with this filter, seconds in all for a 2048 x 2048 picture. Each level's bands
// are spread over threads. Between levels the progress callback of options may cancel the work
// (ImportCancelled). May throw std::bad_alloc.
bool appendMipLevels(const RgbaPicture &top, int levelCount, std::vector<RgbaPicture> &levels, int threads,
                     const TextureImportOptions *options = nullptr);

} // namespace vrz::textureimport

#endif
