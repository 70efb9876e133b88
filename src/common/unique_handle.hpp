// One owning type per kind of handle: UniqueHandle<H, Release> releases its handle exactly once,
// when reset or destroyed. A kind whose "no handle" value is not H{} (a Windows file handle is
// INVALID_HANDLE_VALUE when CreateFileW fails) names its own test of validity.
#pragma once

#include <utility>

namespace qa {

template <class H>
constexpr bool notEmpty(H h) {
    return h != H{};
}

template <class H, void (*Release)(H), bool (*Valid)(H) = notEmpty<H>>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(H h) : h_(h) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    H get() const { return h_; }
    explicit operator bool() const { return Valid(h_); }
    // Gives up ownership without releasing.
    H release() { return std::exchange(h_, H{}); }
    void reset(H h = H{}) {
        if (H old = std::exchange(h_, h); Valid(old)) Release(old);
    }
    // For the calls that return a handle through an out parameter: releases the one held first.
    H* put() {
        reset();
        return &h_;
    }

private:
    H h_{};
};

}  // namespace qa
