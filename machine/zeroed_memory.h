// Memory that starts as zeros without being touched: a large calloc comes as fresh pages
// from the system, so a run that never uses the video planes or conventional memory
// never pays for clearing them.
#pragma once

#include <cstdlib>
#include <new>
#include <type_traits>

namespace pc {

template <class T>
class ZeroedMemory {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);

public:
    ZeroedMemory() : block_(static_cast<T*>(std::calloc(1, sizeof(T)))) {
        if (block_ == nullptr) throw std::bad_alloc();
    }
    ~ZeroedMemory() { std::free(block_); }
    ZeroedMemory(const ZeroedMemory&) = delete;
    ZeroedMemory& operator=(const ZeroedMemory&) = delete;

    T& operator*() const { return *block_; }

private:
    T* block_;
};

}  // namespace pc
