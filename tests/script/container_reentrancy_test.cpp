// A long, seeded walk of script operations over the containers, with callbacks that run further operations while
// the containers call them. Run with the address sanitizer it catches use after free and leaks along the
// re-entrant paths; in every build it checks that sweeping leaves no container or slot behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "container_test_support.h"
#include "script/containers/containers_library.h"
#include "script/containers/script_list.h"
#include "script/containers/script_map.h"
#include "script/containers/script_vector.h"
#include "script/containers/timed_callbacks.h"
#include "script/script_errors.h"
#include "script/script_object_table.h"

namespace kst::script {
namespace {

using testing::live_instances;
using testing::num;
using testing::str;
using testing::TestFunctionClass;

constexpr const char* member_names[] = {
    "get",       "set",     "size",     "resize",     "push_back",       "delete_if", "for_each",
    "empty",     "clear",   "contains", "copy",       "iterator",        "delete",    "delete_at",
    "set_range", "indices", "insert",   "push_front", "pop_front",       "pop_back",  "front",
    "back",      "has",     "next",     "key",        "value",           "add",       "remove",
    "update",    "reset",   "state",    "set_state",  "order_important",
};

class ScriptWalk {
public:
    explicit ScriptWalk(uint32_t seed) : random_(seed) {}

    void step() {
        const uint32_t kind = pick(24);
        if (values_.size() > 60 || (kind == 0 && !values_.empty())) {
            values_.erase(values_.begin() + pick(values_.size()));
            return;
        }
        ContainersLibrary& library = containers_library();
        try {
            switch (kind) {
                case 1: values_.push_back(ScriptValue::from_object(library.vector({any(), num(pick(5))}))); return;
                case 2: values_.push_back(ScriptValue::from_object(library.list({any(), str("s")}))); return;
                case 3:
                    values_.push_back(ScriptValue::from_object(library.map({num(pick(4)), any(), str("k"), any()})));
                    return;
                case 4: values_.push_back(ScriptValue::from_object(library.callback_handler())); return;
                case 5: values_.push_back(callback()); return;
                default: break;
            }
            const ScriptValue target = any();
            const std::string name = member_names[pick(std::size(member_names))];
            const ScriptValue member = target.get_member(idstring(name), false);
            if (member.is_void()) return;
            ArgList arguments;
            for (uint32_t i = pick(4); i > 0; --i) {
                const uint32_t choice = pick(4);
                arguments.push_back(choice == 0 ? num(static_cast<float>(pick(6))) : choice == 1 ? callback() : any());
            }
            // Callback-list entries are never swept, so they call only functions, which hold no containers.
            if (name == "add" && !arguments.empty()) arguments[0] = callback();
            const ScriptValue result = member.call(arguments);
            if (!result.is_void() && pick(2) == 0) values_.push_back(result);
        } catch (const KSError&) {
        } catch (const std::out_of_range&) {
        } catch (const std::length_error&) {
        }
    }

    void forget_everything() { values_.clear(); }

private:
    uint32_t pick(size_t n) {
        return std::uniform_int_distribution<uint32_t>(0, static_cast<uint32_t>(n) - 1)(random_);
    }
    ScriptValue any() { return values_.empty() ? ScriptValue() : values_[pick(values_.size())]; }

    // A callable that runs a few more steps (to a bounded depth), may keep one of its arguments, and answers
    // true or false at random.
    ScriptValue callback() {
        return TestFunctionClass::make([this](const ArgList& arguments) {
            if (depth_ < 3) {
                ++depth_;
                for (uint32_t i = pick(3); i > 0; --i) step();
                --depth_;
            }
            if (!arguments.empty() && pick(4) == 0) values_.push_back(arguments[pick(arguments.size())]);
            return ClassBoolean::make_value(pick(2) == 0);
        });
    }

    std::mt19937 random_;
    std::vector<ScriptValue> values_;
    int depth_ = 0;
};

TEST(ContainerReentrancy, SeededWalksLeaveNothingBehindOnceSwept) {
    const int32_t slots_before = ScriptObjectTable::instance().live();
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        ScriptWalk walk(seed);
        for (int i = 0; i < 10000; ++i) walk.step();
        walk.forget_everything();
        // What is left are cycles among script-owned containers; sweeping empties them, and they go.
        ScriptVector::clear_script_owned_instances();
        ScriptList::clear_script_owned_instances();
        ScriptMap::clear_script_owned_instances();
        EXPECT_EQ(live_instances<ScriptVector>(), 0) << "seed " << seed;
        EXPECT_EQ(live_instances<ScriptList>(), 0) << "seed " << seed;
        EXPECT_EQ(live_instances<ScriptMap>(), 0) << "seed " << seed;
        EXPECT_EQ(ScriptObjectTable::instance().live(), slots_before) << "seed " << seed;
    }
}

}  // namespace
}  // namespace kst::script
