// A ring of at most N values in place, oldest first: a full ring gives up its oldest value to
// take a new one. No allocation of its own. Not synchronised: its owner guards it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace brix::platform {

template <class T, std::size_t N>
class FixedRing {
    static_assert(N > 0);

public:
    static constexpr std::size_t capacity() { return N; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Appends; true when the oldest value was dropped to make room.
    bool push_back(T value) {
        const bool full = size_ == N;
        if (full) {
            items_[head_] = std::move(value);
            head_ = (head_ + 1) % N;
        } else {
            items_[(head_ + size_) % N] = std::move(value);
            ++size_;
        }
        return full;
    }

    std::optional<T> pop_front() {
        if (size_ == 0) return std::nullopt;
        T value = std::exchange(items_[head_], T{});
        head_ = (head_ + 1) % N;
        --size_;
        return value;
    }

    void clear() {
        while (pop_front()) {
        }
    }

    // 0 is the oldest.
    const T& operator[](std::size_t index) const { return items_[(head_ + index) % N]; }

    std::vector<T> to_vector() const {
        std::vector<T> values;
        values.reserve(size_);
        for (std::size_t i = 0; i < size_; ++i) values.push_back((*this)[i]);
        return values;
    }

private:
    std::array<T, N> items_{};
    std::size_t head_ = 0;  // index of the oldest value
    std::size_t size_ = 0;
};

}  // namespace brix::platform
