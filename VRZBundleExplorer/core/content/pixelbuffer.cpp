/*
 * Obtains and releases the block behind a pixel buffer: large ones are aligned for huge pages, the
 * rest come from malloc, and moves hand the block over.
 */
#include "content/pixelbuffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vrz {

namespace {
#if defined(MADV_HUGEPAGE)
constexpr size_t kHugePage = size_t(2) << 20;
#endif
std::atomic<bool> plainPixelMemory{false};
} // namespace

void PixelBuffer::setPlainMemory(bool plain)
{
    plainPixelMemory = plain;
}

PixelBuffer::PixelBuffer(size_t size)
{
    if (size == 0)
        return;
    void *p = nullptr;
    const bool plain = plainPixelMemory;
#if defined(MADV_HUGEPAGE)
    if (size >= kHugePage && !plain) {
        // Whole huge pages: 5 MiB is allocated as 6 MiB, while m_Size keeps the 5 MiB asked for.
        const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
        if (posix_memalign(&p, kHugePage, rounded) == 0)
            madvise(p, rounded, MADV_HUGEPAGE); // advice only: without it the pages are merely small
        else
            p = nullptr;
    }
#endif
    // Also the fallback when the aligned allocation fails; free() releases either kind.
    if (!p)
        p = std::malloc(size);
    if (!p)
        return;
    if (plain)
        std::memset(p, 0, size);
    m_Data = static_cast<quint8 *>(p);
    // Set only on success, so empty() also tells of a failed allocation.
    m_Size = size;
}

PixelBuffer::~PixelBuffer()
{
    std::free(m_Data);
}

PixelBuffer::PixelBuffer(PixelBuffer &&other) noexcept
    : m_Data(std::exchange(other.m_Data, nullptr))
    , m_Size(std::exchange(other.m_Size, 0))
{
}

PixelBuffer &PixelBuffer::operator=(PixelBuffer &&other) noexcept
{
    // Without this test a self-move would free the block and keep pointing at it.
    if (this != &other) {
        std::free(m_Data);
        m_Data = std::exchange(other.m_Data, nullptr);
        m_Size = std::exchange(other.m_Size, 0);
    }
    return *this;
}

} // namespace vrz
