#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "core/allocator.h"
#include "platform/virtual_memory.h"

namespace kst::testing {

// A page source for allocators made and dropped by tests. Every reservation is followed by an inaccessible
// guard page, so a write past the reserved range faults instead of landing in a neighbour; reservations and
// commits can be made to fail, and are given back when the source is destroyed.
class TestPageSource final : public PageAllocator {
public:
    TestPageSource() = default;
    TestPageSource(const TestPageSource&) = delete;
    TestPageSource& operator=(const TestPageSource&) = delete;
    ~TestPageSource() {
        for (const auto& [base, bytes] : reservations_) platform::release_address_space(base, bytes);
    }

    void* reserve(std::size_t bytes) noexcept override {
        if (refuse_reserve || bytes > largest_reservation) return nullptr;
        void* base = platform::reserve_address_space(bytes + platform::page_bytes);
        if (base != nullptr) reservations_.emplace_back(base, bytes + platform::page_bytes);
        return base;
    }

    bool commit(void* address, std::size_t bytes) noexcept override {
        if (commits_allowed == 0) return false;
        if (commits_allowed > 0) --commits_allowed;
        ++commits;
        return platform::commit_pages(address, bytes);
    }

    bool refuse_reserve = false;
    std::size_t largest_reservation = ~std::size_t{0};  // larger reservations are refused
    int commits_allowed = -1;                           // negative: no limit
    int commits = 0;

private:
    std::vector<std::pair<void*, std::size_t>> reservations_;
};

}  // namespace kst::testing
