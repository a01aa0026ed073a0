// Tables made on first use that run out of memory part way: made whole, or nothing of them is left behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "allocation_budget.h"
#include "script/idstring.h"
#include "script/member_binding.h"
#include "script/predefined_names.h"

namespace kst::script {
namespace {

using kst::testing::completes_with_request_refused;
using kst::testing::live_allocated_bytes;

TEST(FirstUseMemory, TheNameTableIsMadeWithItsPredefinedNamesOrLeavesNothing) {
    bool completed = false;
    for (size_t n = 1; !completed; ++n) {
        SCOPED_TRACE(::testing::Message() << "allocation " << n);
        ASSERT_LT(n, 2000u);
        std::unique_ptr<IdStringTable> table;
        const size_t before = live_allocated_bytes();
        completed = completes_with_request_refused(n, [&table] { table = IdStringTable::with_predefined_names(); });
        if (!completed) {
            EXPECT_EQ(table, nullptr);
            EXPECT_EQ(live_allocated_bytes(), before);
            continue;
        }
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->count(), static_cast<int32_t>(predefined_name_count) + 1);
    }
}

// A factory the table is lent: it belongs to its owner and must outlive any table it was added to.
class LentFactory final : public MemberFactory {
public:
    ~LentFactory() { deleted = true; }
    ScriptValue bind(LibraryHelper*) override { return ScriptValue(); }
    bool deleted = false;
};

LentFactory lent;

class Gauge : public ScriptBound<Gauge> {
public:
    static constexpr uint32_t script_type_key = 0x7E570051u;
    static constexpr const char* script_type_name = "<Gauge>";
    static void register_members(IdIndex& table) {
        table.add_member("reading", &Gauge::reading);
        table.add("lent", &lent);
        table.add_member("scaled", &Gauge::scaled, {ScriptValue()});
        table.add_property("level", &Gauge::level, &Gauge::set_level);
        table.add_indexed_property("slot", &Gauge::slot, &Gauge::set_slot, 3);
        table.add("lent_again", &lent);
        table.add_member("reset", &Gauge::reset);
    }
    float reading() const { return 1.0f; }
    float scaled(float by) const { return by; }
    float level() const { return level_; }
    void set_level(float level) { level_ = level; }
    float slot(int) const { return 0.0f; }
    void set_slot(int, float) {}
    void reset() {}

private:
    float level_ = 0.0f;
};

TEST(FirstUseMemory, AMemberTableThatFindsNoMemoryLeavesTheFactoriesItBorrowed) {
    // The names are interned once and for good; a table made now only adds its entries and factories, and a
    // whole table deletes them with itself.
    for (const char* name : {"reading", "lent", "scaled", "level", "slot", "lent_again", "reset"}) idstring{name};
    delete StaticMemberSet<Gauge>::create_member_table();
    bool completed = false;
    for (size_t n = 1; !completed; ++n) {
        SCOPED_TRACE(::testing::Message() << "allocation " << n);
        ASSERT_LT(n, 200u);
        const size_t before = live_allocated_bytes();
        IdIndex* table = nullptr;
        completed =
            completes_with_request_refused(n, [&table] { table = StaticMemberSet<Gauge>::create_member_table(); });
        EXPECT_FALSE(lent.deleted);
        if (!completed) {
            EXPECT_EQ(table, nullptr);
            EXPECT_EQ(live_allocated_bytes(), before);
            continue;
        }
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->size(), 7u);
        EXPECT_EQ(table->factory(idstring("lent_again")), &lent);
        delete table;
    }
}

}  // namespace
}  // namespace kst::script
