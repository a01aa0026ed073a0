/*
 * Tests a set of 32 flags used from script, and the iterator that walks the set ones. An index is
 * cut to an integer and then to its low five bits, so different numbers can address one flag. The
 * iterator keeps a position and reads the live field at each step, so later changes, and even the
 * field's deletion, show in its results. Fields from new_bits belong to script and go with their
 * last reference; those made with false stay with the test.
 */
#include "script/containers/script_bitfield.h"

#include <gtest/gtest.h>

#include <cmath>

#include "container_test_support.h"
#include "script/script_object_table.h"

namespace kst::script {
namespace {

using testing::boolean;
using testing::call_member;
using testing::num;

ScriptValue new_bits(const ArgList& indices) { return ScriptValue::from_object(new ScriptBitField(indices, true)); }

ScriptBitField* bits_of(const ScriptValue& value) { return BoundClassInfo<ScriptBitField>::from_value(value); }

// Every index an iterator hands out, until the void value.
std::vector<float> walk(const ScriptValue& iterator) {
    std::vector<float> indices;
    for (ScriptValue next = call_member(iterator, "next"); !next.is_void(); next = call_member(iterator, "next")) {
        indices.push_back(next.to_number());
        // At most 32 flags can be set, so more than 40 results mean an iterator that does not end.
        // Stopping turns that into a failed comparison instead of a hang.
        if (indices.size() > 40) break;
    }
    return indices;
}

TEST(ScriptBitField, ArgumentsSetTheFlagsOfTheirLowFiveBits) {
    struct Case {
        ArgList arguments;
        uint32_t bits;
    };
    // Flags 0, 3 and 5 give 1 + 8 + 32 = 41. The fraction is dropped first, then 33 wraps to flag
    // 1 and -1 to flag 31. Numbers beyond the int range, such as 1e20 and -3e9, end up as flag 0.
    const std::vector<Case> cases = {
        {{num(0), num(3), num(5)}, 41u},
        {{}, 0u},
        {{num(2.9f)}, 1u << 2},
        {{num(-0.5f)}, 1u},
        {{ScriptValue()}, 1u},  // no number value: 0
        {{num(33)}, 1u << 1},
        {{num(32), num(0)}, 1u},
        {{num(-1)}, 1u << 31},
        {{num(NAN)}, 1u},  // no integer value: flag 0
        {{num(1e20f)}, 1u},
        {{num(-3e9f)}, 1u},
    };
    for (const Case& c : cases) {
        const ScriptBitField field(c.arguments, true);
        EXPECT_EQ(field.bits(), c.bits);
    }
}

TEST(ScriptBitField, StateAndSetStateAddressSingleFlags) {
    const ScriptValue field = new_bits({num(0), num(3), num(5)});
    EXPECT_TRUE(call_member(field, "state", {num(3)}).to_bool());
    EXPECT_FALSE(call_member(field, "state", {num(1)}).to_bool());
    EXPECT_TRUE(call_member(field, "state", {num(35)}).to_bool());  // 35 is flag 3
    EXPECT_EQ(call_member(field, "state", {num(3)}).type_name(), "<boolean>");

    // Clearing a clear flag and setting a set one must change nothing, so set_state cannot just
    // toggle. The bits go from 41 to 57 and then, without flag 0, to 56.
    call_member(field, "set_state", {num(4), boolean(false)});
    EXPECT_EQ(bits_of(field)->bits(), 41u);
    call_member(field, "set_state", {num(4), boolean(true)});
    call_member(field, "set_state", {num(4), boolean(true)});
    EXPECT_EQ(bits_of(field)->bits(), 41u | 16u);
    call_member(field, "set_state", {num(0), boolean(false)});
    EXPECT_EQ(bits_of(field)->bits(), 40u | 16u);

    call_member(field, "set_state", {num(-1), num(1)});  // a truth value from a number
    EXPECT_TRUE(call_member(field, "state", {num(31)}).to_bool());
    EXPECT_TRUE(call_member(field, "state", {num(-1)}).to_bool());
    // Flags 3, 4, 5 and 31 are set by now: size counts the set flags, not the width.
    EXPECT_EQ(call_member(field, "size").to_number(), 4.0f);
}

TEST(ScriptBitField, CopyIsScriptOwnedAndIndependent) {
    ScriptBitField engine_owned({num(1)}, false);
    const ScriptValue copy = call_member(ScriptValue::from_object(&engine_owned), "copy");
    ASSERT_NE(bits_of(copy), &engine_owned);
    EXPECT_TRUE(bits_of(copy)->script_owned());
    call_member(copy, "set_state", {num(2), boolean(true)});
    // Flag 1 is worth 2. The copy adds flag 2, worth 4, and holds 6 while its source stays at 2.
    EXPECT_EQ(engine_owned.bits(), 2u);
    EXPECT_EQ(bits_of(copy)->bits(), 6u);
}

TEST(ScriptBitField, IteratorYieldsTheSetIndicesInOrder) {
    // The temporary field lives to the end of the full expression, so walk finishes before it can
    // go.
    EXPECT_EQ(walk(call_member(new_bits({num(0), num(3), num(5)}), "iterator")), (std::vector<float>{0, 3, 5}));
    EXPECT_TRUE(walk(call_member(new_bits({}), "iterator")).empty());

    const ScriptValue top = new_bits({num(31), num(30)});
    const ScriptValue it = call_member(top, "iterator");
    EXPECT_EQ(walk(it), (std::vector<float>{30, 31}));
    EXPECT_TRUE(call_member(it, "next").is_void());
    // After flag 31 the position rests at 32, and further calls to next leave it there.
    EXPECT_EQ(BoundClassInfo<ScriptBitFieldIterator>::from_value(it)->position(), 32);
}

TEST(ScriptBitField, IteratorReadsTheFlagsAtEachStep) {
    const ScriptValue field = new_bits({num(7)});
    const ScriptValue it = call_member(field, "iterator");
    EXPECT_EQ(call_member(it, "next").to_number(), 7.0f);
    call_member(field, "set_state", {num(7), boolean(true)});
    call_member(field, "set_state", {num(2), boolean(true)});   // behind the position: not seen
    call_member(field, "set_state", {num(20), boolean(true)});  // ahead of it: seen
    EXPECT_EQ(walk(it), (std::vector<float>{20}));
}

TEST(ScriptBitField, IteratorOutlivingItsBitFieldReturnsVoid) {
    auto* field = new ScriptBitField({num(1)}, false);
    const ScriptValue it = call_member(ScriptValue::from_object(field), "iterator");
    delete field;
    EXPECT_TRUE(call_member(it, "next").is_void());
}

TEST(ScriptBitField, ScriptOwnedFieldsDeleteThemselves) {
    int live_before = 0;
    {
        const ScriptValue field = new_bits({num(1)});
        EXPECT_EQ(field.type_name(), "<ScriptBitField>");
        live_before = ScriptObjectTable::instance().live();
    }
    // The field went with its last reference, and its slot with it.
    EXPECT_EQ(ScriptObjectTable::instance().live(), live_before - 1);

    ScriptBitField field({}, false);
    EXPECT_TRUE(field.is_type(0x6AE4559Cu));
    EXPECT_EQ(field.type_key(), 0x6AE4559Cu);
    ScriptBitFieldIterator iterator(&field);
    EXPECT_TRUE(iterator.is_type(0xA11BBD53u));
    EXPECT_EQ(iterator.class_name(), "<ScriptBitFieldIterator>");
}

}  // namespace
}  // namespace kst::script
