#pragma once
// Counts the heap allocations made on the calling thread while counting is on, for tests and
// benchmarks of paths that must not allocate. It replaces the global allocation functions, so
// include it in exactly one source file of a program.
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

}  // namespace ost::test::allocations

void* operator new(std::size_t size) { return ost::test::allocations::allocate(size); }
void* operator new[](std::size_t size) { return ost::test::allocations::allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
