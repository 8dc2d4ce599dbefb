#pragma once
// Counts the heap allocations made on the calling thread while counting is on, for tests and
// benchmarks of paths that must not allocate. It replaces the global allocation functions, so
// include it in exactly one source file of a program.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace ost::test::allocations {

inline thread_local bool counting = false;
inline thread_local std::uint64_t count = 0;

inline void* allocate(std::size_t size)
{
    if (counting) {
        ++count;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

// Over-aligned types (a cache-line-aligned record, for example) come here.
inline void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (counting) {
        ++count;
    }
    const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    void* memory = nullptr;
    if (posix_memalign(&memory, align, size == 0 ? 1 : size) == 0) {
        return memory;
    }
    throw std::bad_alloc();
}

template <class Allocate>
void* allocateOrNull(Allocate&& allocateOne) noexcept
{
    try {
        return allocateOne();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace ost::test::allocations

// Every replaceable form, so that what a form allocates the matching form frees.
void* operator new(std::size_t size) { return ost::test::allocations::allocate(size); }
void* operator new[](std::size_t size) { return ost::test::allocations::allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return ost::test::allocations::allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return ost::test::allocations::allocateAligned(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return ost::test::allocations::allocateOrNull([size] { return ost::test::allocations::allocate(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return ost::test::allocations::allocateOrNull([size] { return ost::test::allocations::allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return ost::test::allocations::allocateOrNull(
        [size, alignment] { return ost::test::allocations::allocateAligned(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return ost::test::allocations::allocateOrNull(
        [size, alignment] { return ost::test::allocations::allocateAligned(size, alignment); });
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
