// Block assignments that run out of memory part way: all or nothing, on both sides. Member tables made on first use
// that run out of memory: what they made is kept whole or let go.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_budget.h"
#include "script/builtin_classes.h"
#include "script/class_string.h"
#include "script/containers/script_list.h"
#include "script/libraries/stats_block.h"
#include "script/libraries/stats_block_registry.h"
#include "tests/support/temp_dir.h"
#include "utility/virtual_file_system.h"

namespace kst {
namespace {

using script::idstring;
using script::ScriptValue;

using kst::testing::completes_with_request_refused;
using kst::testing::live_allocated_bytes;

ScriptValue number(float value) { return script::ClassNumber::make_value(value); }

// Every type of value, more of them than are found by scanning, each with a payload that tells the blocks apart:
// texts too long to be stored in place, a list of `items` numbers.
void fill(StatsBlock& block, float base, size_t items) {
    block.set_number_at(0, base);
    block.set_string_at(1, std::string(40, static_cast<char>('a' + base)));
    block.set_bool_at(2, base > 1.0f);
    block.set_value(3, script::ClassString::make_value(std::string(30, static_cast<char>('k' + base))));
    script::ScriptList list(false);
    for (size_t i = 0; i < items; ++i) list.push_back(number(base + static_cast<float>(i)));
    block.set_value(4, list.to_script_value());
    block.set_string_at(7, std::string(50, static_cast<char>('p' + base)));
}

StatsBlock defined_block(const char* name) {
    StatsBlock block;
    block.set_name(idstring(name));
    const char* names[] = {"n", "s", "b", "o", "l", "v", "m", "t"};
    const int32_t types[] = {StatsBlock::NUMBER, StatsBlock::STRING, StatsBlock::BOOLEAN, StatsBlock::OBJECT,
                             StatsBlock::LIST,   StatsBlock::VECTOR, StatsBlock::MAP,     StatsBlock::STRING};
    for (size_t i = 0; i < 8; ++i) block.add_value(idstring(names[i]), types[i]);
    block.register_members();
    return block;
}

// What a host can read of a block's values, by name through the record.
std::string values(const StatsBlock& block) {
    std::ostringstream text;
    text << block.value_count() << " values";
    for (const char* name : {"n", "s", "b", "o", "l", "t"}) {
        const ScriptValue value = block.get_value(block.find_index(idstring(name)));
        const bool list = name[0] == 'l' && !value.is_void();
        text << " " << name << "="
             << (list ? value.get_member(idstring("size"), true).call({}).to_string() : value.to_string());
    }
    return text.str();
}

// The block's name, record and the record's count, then its values.
std::string state(const StatsBlock& block) {
    std::ostringstream text;
    text << block.name().str() << " record " << &block.shared_members() << " x"
         << block.shared_members().reference_count << ", " << values(block);
    return text.str();
}

// The bytes that `use` keeps when it runs whole from the state this process is in: run in a child process, which
// starts with this one's memory as it is.
size_t bytes_kept_by(const std::function<void()>& use) {
    int channel[2];
    if (::pipe(channel) != 0) return SIZE_MAX;
    const pid_t child = ::fork();
    if (child == 0) {
        const size_t before = live_allocated_bytes();
        use();
        const size_t kept = live_allocated_bytes() - before;
        const bool told = ::write(channel[1], &kept, sizeof kept) == sizeof kept;
        ::_exit(told ? 0 : 1);
    }
    ::close(channel[1]);
    size_t kept = SIZE_MAX;
    if (child < 0 || ::read(channel[0], &kept, sizeof kept) != sizeof kept) kept = SIZE_MAX;
    ::close(channel[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    return kept;
}

// The members that blocks share are made on first use and kept for good: the members every block has, and one
// property factory per value index. Made short of memory, a first use keeps over all its tries what one whole first
// use keeps: nothing made on the way is lost. First a block without values (the shared members alone), then one
// with more values than any block before it.
TEST(StatsBlockOutOfMemory, MembersMadeOnFirstUseShortOfMemoryKeepOnlyWhatOneWholeUseKeeps) {
    // Names are interned once and for good, whichever try interns them.
    for (const char* name : {"assign", "compare", "make_new", "write_protected", "find_value", "get_value", "set_value",
                             "get_values_as_map", "set_values_from_map"})
        idstring{name};
    for (const int32_t values : {0, 40}) {
        SCOPED_TRACE(::testing::Message() << values << " values");
        std::vector<idstring> names;
        for (int32_t i = 0; i < values; ++i) names.emplace_back("first_use_" + std::to_string(i));
        const auto use = [&names] {
            StatsBlock block;
            for (const idstring& name : names) block.add_value(name, StatsBlock::NUMBER);
            block.register_members();
            EXPECT_EQ(block.member_table()->size(), names.size() + 9);
        };
        const size_t start = live_allocated_bytes();
        const size_t whole = bytes_kept_by(use);
        ASSERT_NE(whole, SIZE_MAX);
        bool completed = false;
        // No trace per try: the test framework's list of traces would grow while the bytes are counted.
        for (size_t n = 1; !completed; ++n) {
            ASSERT_LT(n, 1000u);
            completed = completes_with_request_refused(n, use);
        }
        EXPECT_EQ(live_allocated_bytes() - start, whole);
    }
}

TEST(StatsBlockOutOfMemory, AnAssignmentShortOfMemoryLeavesBothBlocksAsTheyWere) {
    enum Way {
        copy_assignment,
        assign,
        copy_construction
    };
    const char* const names[] = {"copy assignment", "assign", "copy construction"};
    // Each way refuses the n-th allocation, from the first until it needs no more.
    for (const Way way : {copy_assignment, assign, copy_construction}) {
        bool completed = false;
        for (size_t n = 1; !completed; ++n) {
            SCOPED_TRACE(::testing::Message() << names[way] << ", allocation " << n);
            ASSERT_LT(n, 200u);
            StatsBlock target = defined_block("target");
            fill(target, 1.0f, 3);
            StatsBlock other = defined_block("source");
            // assign takes values of a block with the same names and types; copy assignment takes a block whole.
            StatsBlock source = way == assign ? StatsBlock(target) : other;
            source.set_name(idstring("source"));
            fill(source, 2.0f, 5);
            const std::string target_before = state(target);
            const std::string source_before = state(source);
            const std::string source_values = values(source);
            float* const kept = target.find_number(idstring("n"));
            std::unique_ptr<StatsBlock> copy;
            completed = completes_with_request_refused(n, [&] {
                switch (way) {
                    case copy_assignment: target = source; break;
                    case assign: target.assign(source); break;
                    case copy_construction: copy = std::make_unique<StatsBlock>(source); break;
                }
            });
            EXPECT_EQ(values(source), source_values);
            if (!completed) {
                EXPECT_EQ(state(target), target_before);
                EXPECT_EQ(state(source), source_before);
                EXPECT_EQ(target.find_number(idstring("n")), kept);
                continue;
            }
            switch (way) {
                case copy_assignment:
                    // Both blocks share the source's record now.
                    EXPECT_EQ(state(target), state(source));
                    EXPECT_EQ(&target.shared_members(), &source.shared_members());
                    break;
                case assign:
                    // The values only: the block keeps its name, and the pointers handed out before stay true.
                    EXPECT_EQ(values(target), source_values);
                    EXPECT_EQ(target.name(), idstring("target"));
                    EXPECT_EQ(target.find_number(idstring("n")), kept);
                    break;
                case copy_construction: EXPECT_EQ(state(*copy), state(source)); break;
            }
        }
    }
}

TEST(StatsBlockOutOfMemory, ADefinitionFolderReadShortOfMemoryEndsAsMemoryOut) {
    const testing::ScratchDir dir;
    VirtualFileSystem vfs;
    vfs.mount_disk("", dir.path().string());
    std::ofstream(dir.file("defs/sb_gun.xml"))
        << "<definitions><block name='gun'><var name='speed' type='number'/></block>"
           "</definitions>";
    // The process's name table and member tables are made on first use, with memory to spare.
    ASSERT_TRUE(StatsBlockRegistry("defs").contains(idstring("gun")));
    bool completed = false;
    for (size_t n = 1; !completed; ++n) {
        SCOPED_TRACE(::testing::Message() << "allocation " << n);
        ASSERT_LT(n, 1000u);
        std::unique_ptr<StatsBlockRegistry> registry;
        // Any error but std::bad_alloc leaves the call and fails the test.
        completed = completes_with_request_refused(n, [&] { registry = std::make_unique<StatsBlockRegistry>("defs"); });
        if (completed) {
            EXPECT_TRUE(registry->contains(idstring("gun")));
        }
    }
}

}  // namespace
}  // namespace kst
