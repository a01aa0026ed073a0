/*
 * Checks the cycle of reserving address space, committing pages in it and releasing it: a
 * reservation grants no access by itself, a commit opens a page-aligned part of it, and a failed
 * request comes back as null or false.
 */
#include "platform/virtual_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using kst::platform::page_bytes;

TEST(VirtualMemory, ReservedPagesBecomeWritableAndZeroWhenCommitted) {
    const std::size_t bytes = 16 * page_bytes;
    auto* base = static_cast<unsigned char*>(kst::platform::reserve_address_space(bytes));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(base) % page_bytes, 0u);

    // Page 3 of 16 is committed alone: a commit may begin inside the reservation, and the pages
    // before it stay uncommitted.
    ASSERT_TRUE(kst::platform::commit_pages(base + 3 * page_bytes, page_bytes));
    unsigned char* page = base + 3 * page_bytes;
    for (std::size_t i = 0; i < page_bytes; ++i) ASSERT_EQ(page[i], 0) << i;
    std::memset(page, 0xA5, page_bytes);
    EXPECT_EQ(page[page_bytes - 1], 0xA5);
    kst::platform::release_address_space(base, bytes);
}

TEST(VirtualMemoryDeathTest, UncommittedPagesStayInaccessible) {
    auto* base = static_cast<volatile unsigned char*>(kst::platform::reserve_address_space(2 * page_bytes));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(kst::platform::commit_pages(const_cast<unsigned char*>(base), page_bytes));
    base[0] = 1;
    // This is the first byte past the single committed page; the pointer is volatile so that the
    // store is not optimised away.
    EXPECT_DEATH(base[page_bytes] = 1, "");
}

TEST(VirtualMemory, RefusalsAreReportedNotHandedOut) {
    // An impossible reservation is null, never the system's failure marker.
    EXPECT_EQ(kst::platform::reserve_address_space(std::size_t{1} << 62), nullptr);
    EXPECT_EQ(kst::platform::reserve_address_space(0), nullptr);

    auto* base = static_cast<unsigned char*>(kst::platform::reserve_address_space(page_bytes));
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(kst::platform::commit_pages(base + 1, page_bytes));  // not on a page boundary
    kst::platform::release_address_space(base, page_bytes);
}

}  // namespace
