#ifndef VRZ_PIXELBUFFER_H
#define VRZ_PIXELBUFFER_H

#include <QtGlobal>

#include <cstddef>

namespace vrz {

// A buffer for decoded pixels, whose contents start undefined. A 2048 x 2048 picture is 16 MiB, and
// on some systems touching that much fresh memory page by page costs many times more than decoding
// it: on the development machine the preview of such a texture in plain memory misses its time
// budget (vrzbench: BM_PreviewPlainMemory against BM_Preview). So large buffers ask the system for
// huge pages where it offers them.
class PixelBuffer
{
public:
    PixelBuffer() = default;
    // Empty when the memory cannot be had.
    explicit PixelBuffer(size_t size);
    ~PixelBuffer();
    PixelBuffer(PixelBuffer &&other) noexcept;
    PixelBuffer &operator=(PixelBuffer &&other) noexcept;
    PixelBuffer(const PixelBuffer &) = delete;
    PixelBuffer &operator=(const PixelBuffer &) = delete;

    // For vrzbench: every buffer made afterwards is plain memory, allocated and zero-filled as a
    // std::vector<quint8> of its size would be, so the preview can be timed without huge pages.
    static void setPlainMemory(bool plain);

    quint8 *data() { return m_Data; }
    const quint8 *data() const { return m_Data; }
    size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }

private:
    quint8 *m_Data = nullptr;
    size_t m_Size = 0;
};

} // namespace vrz

#endif
