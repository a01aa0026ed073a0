#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/matrix.h"
#include "core/vector_math.h"
#include "render/custom_parameter_source.h"
#include "render/custom_sp.h"
#include "render/reference/recording_device.h"
#include "render/render_batch.h"
#include "render/render_system.h"
#include "render/shader_parameters.h"

namespace kst {
namespace {

using script::idstring;

// Float variables only, from a fixed table.
class FloatTable : public CustomSP {
public:
    explicit FloatTable(std::map<idstring, float> values) : values_(std::move(values)) {}
    float get_float(idstring name) override {
        auto found = values_.find(name);
        return found == values_.end() ? 0.0f : found->second;
    }
    uint32_t variable_kind(idstring name) override { return values_.count(name) != 0 ? float_kind : no_kind; }

private:
    std::map<idstring, float> values_;
};

TEST(CustomSP, TheBaseAnswersItsDefaults) {
    FloatTable none({});
    EXPECT_TRUE(none.is_a(0x65956df7));
    EXPECT_EQ(none.get_vector3(idstring("v")), Vector3::zero());
    EXPECT_EQ(&none.get_matrix(idstring("m")), &Matrix4::identity());
    EXPECT_EQ(none.get_object_a(idstring("o")), nullptr);
    EXPECT_TRUE(none.get_array_c(idstring("a")).empty());
    EXPECT_EQ(&none.get_array_a(idstring("a")), &none.get_array_b(idstring("b")));
}

TEST(CustomSPCombiner, TheFirstSourceHavingANameAnswersItAndKeepsAnsweringUntilARemoval) {
    const idstring x("x"), y("y"), z("z");
    FloatTable first({{x, 1.0f}});
    FloatTable second({{x, 2.0f}, {y, 20.0f}});
    FloatTable third({{y, 30.0f}, {z, 300.0f}});

    CustomSPCombiner combiner;
    EXPECT_TRUE(combiner.is_a(0x5b95473e));
    EXPECT_TRUE(combiner.is_a(0x65956df7));
    EXPECT_EQ(combiner.type_id(), 0x5b95473eu);
    combiner.add_source(&first);
    combiner.add_source(&second);
    EXPECT_EQ(combiner.get_float(x), 1.0f);
    EXPECT_EQ(combiner.get_float(y), 20.0f);
    // Nobody has z yet: the defaults, and nothing remembered, so the source added next answers it.
    EXPECT_EQ(combiner.variable_kind(z), CustomSP::no_kind);
    EXPECT_EQ(combiner.get_float(z), 0.0f);

    // y stays with the source that answered it before the third came.
    combiner.add_source(&third);
    EXPECT_EQ(combiner.get_float(y), 20.0f);
    EXPECT_EQ(combiner.get_float(z), 300.0f);

    // A stranger changes nothing, the cache included.
    FloatTable stranger({{y, -1.0f}});
    combiner.remove_source(&stranger);
    EXPECT_EQ(combiner.sources(), (std::vector<CustomSP*>{&first, &second, &third}));

    // The third takes the first's place, so it now answers y ahead of the second.
    combiner.remove_source(&first);
    EXPECT_EQ(combiner.sources(), (std::vector<CustomSP*>{&third, &second}));
    EXPECT_EQ(combiner.get_float(x), 2.0f);
    EXPECT_EQ(combiner.get_float(y), 30.0f);
    EXPECT_EQ(combiner.variable_kind(y), CustomSP::float_kind);
}

// A source of the host's made where a listed persistent source was before it was deleted: the dead entry is not
// the host's source, so removing or replacing the host's source takes out the host's entry, and the memory the
// host frees afterwards is never read.
TEST(CustomSPCombiner, ASourceMadeWhereAGoneSourceWasIsTakenOutByTheHost) {
    const idstring time("time");
    FloatTable other({{time, 3.0f}});
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "removed");
        CustomSPCombiner combiner;
        unsigned char* place = new unsigned char[std::max(sizeof(CustomShaderParameterSource), sizeof(FloatTable))];
        auto* gone = new (place) CustomShaderParameterSource;
        combiner.add_source(gone);
        gone->~CustomShaderParameterSource();
        auto* host = new (place) FloatTable({{time, 7.0f}});
        combiner.add_source(host);
        EXPECT_EQ(combiner.get_float(time), 7.0f);
        if (replace) {
            combiner.replace_source(host, &other);
            EXPECT_EQ(combiner.sources(), std::vector<CustomSP*>{&other});
        } else {
            combiner.remove_source(host);
            EXPECT_TRUE(combiner.sources().empty());
        }
        host->~FloatTable();
        delete[] place;
        EXPECT_EQ(combiner.get_float(time), replace ? 3.0f : 0.0f);
    }
}

// Sources the host deletes while listed leave entries that are dropped, not kept and walked for good: by the
// next search, and by additions once the list has doubled.
TEST(CustomSPCombiner, GoneSourcesEntriesAreDropped) {
    const idstring unknown("unknown");
    for (const size_t count : {10u, 100u}) {
        SCOPED_TRACE(count);
        FloatTable own({});
        CustomSPCombiner combiner;
        combiner.add_source(&own);
        for (size_t i = 0; i < count; ++i) {
            auto gone = std::make_unique<CustomShaderParameterSource>();
            combiner.add_source(gone.get());
        }
        EXPECT_LT(combiner.entry_count(), 10u);
        EXPECT_EQ(combiner.get_float(unknown), 0.0f);
        EXPECT_EQ(combiner.entry_count(), 1u);
        EXPECT_EQ(combiner.sources(), std::vector<CustomSP*>{&own});
    }
}

// A source whose own code, asked for a name, deletes it never answers the name: the next source having it does.
TEST(CustomSPCombiner, ASourceDeletedWhileAskedDoesNotAnswer) {
    struct DeletesItself : CustomShaderParameterSource {
        uint32_t variable_kind(idstring) override {
            delete this;
            return float_kind;
        }
    };
    const idstring time("time");
    FloatTable later({{time, 3.0f}});
    CustomSPCombiner combiner;
    combiner.add_source(new DeletesItself);
    combiner.add_source(&later);
    EXPECT_EQ(combiner.get_float(time), 3.0f);
    EXPECT_EQ(combiner.get_float(time), 3.0f);
    EXPECT_EQ(combiner.entry_count(), 1u);
}

// A source's own code, asked for a name, changes the list: the query answers what the changed list gives, the
// first time already.
TEST(CustomSPCombiner, ASourceChangingTheListWhileAskedLeavesTheAnswerOfTheChangedList) {
    // Answers the kind it is given, after its step (run once; it may delete the source, which is persistent).
    struct Stepping : CustomShaderParameterSource {
        Stepping(uint32_t kind, float value) : kind(kind), value(value) {}
        uint32_t variable_kind(idstring) override {
            const uint32_t answer = kind;
            std::function<void()> run = std::exchange(step, nullptr);
            if (run) run();
            return answer;
        }
        float get_float(idstring) override { return value; }
        uint32_t kind;
        float value;
        std::function<void()> step;
    };
    enum class Step {
        answering_source_removes_itself,
        silent_source_deletes_itself_and_a_removal_closes_the_gap,
        answering_source_removes_the_one_before_it,
        answering_source_replaces_the_one_before_it_by_one_having_the_name
    };
    const idstring time("time");
    for (const Step step :
         {Step::answering_source_removes_itself, Step::silent_source_deletes_itself_and_a_removal_closes_the_gap,
          Step::answering_source_removes_the_one_before_it,
          Step::answering_source_replaces_the_one_before_it_by_one_having_the_name}) {
        SCOPED_TRACE(int(step));
        CustomSPCombiner combiner;
        FloatTable stranger({}), later({{time, 3.0f}});
        Stepping answering(CustomSP::float_kind, 1.0f), silent(CustomSP::no_kind, 0.0f);
        float expected = 3.0f;
        size_t expected_entries = 1;
        switch (step) {
            case Step::answering_source_removes_itself:
                answering.step = [&] { combiner.remove_source(&answering); };
                combiner.add_source(&answering);
                combiner.add_source(&later);
                break;
            case Step::silent_source_deletes_itself_and_a_removal_closes_the_gap: {
                auto* doomed = new Stepping(CustomSP::no_kind, 0.0f);
                doomed->step = [&combiner, &stranger, doomed] {
                    delete doomed;
                    combiner.remove_source(&stranger);
                };
                combiner.add_source(doomed);
                combiner.add_source(&later);
                break;
            }
            case Step::answering_source_removes_the_one_before_it:
                answering.step = [&] { combiner.remove_source(&silent); };
                combiner.add_source(&silent);
                combiner.add_source(&answering);
                expected = 1.0f;
                break;
            case Step::answering_source_replaces_the_one_before_it_by_one_having_the_name:
                answering.step = [&] { combiner.replace_source(&silent, &later); };
                combiner.add_source(&silent);
                combiner.add_source(&answering);
                expected_entries = 2;
                break;
        }
        EXPECT_EQ(combiner.get_float(time), expected);
        EXPECT_EQ(combiner.get_float(time), expected);
        EXPECT_EQ(combiner.entry_count(), expected_entries);
    }
}

// A combiner listed among its own sources, itself or through another, answers what its other sources have, and a
// name none has as unknown, instead of asking itself without end.
TEST(CustomSPCombiner, ACombinerListedAmongItsOwnSourcesAnswersWithoutGoingRound) {
    const idstring time("time"), unknown("unknown");
    FloatTable table({{time, 3.0f}});
    for (const bool through_another : {false, true}) {
        SCOPED_TRACE(through_another ? "through another" : "itself");
        CustomSPCombiner combiner, other;
        if (through_another) {
            combiner.add_source(&other);
            other.add_source(&combiner);
        } else {
            combiner.add_source(&combiner);
        }
        combiner.add_source(&table);
        EXPECT_EQ(combiner.get_float(time), 3.0f);
        EXPECT_EQ(combiner.variable_kind(unknown), CustomSP::no_kind);
        EXPECT_EQ(combiner.get_float(unknown), 0.0f);
        if (through_another) {
            EXPECT_EQ(other.get_float(time), 3.0f);
        }
    }
}

// A name remembered at a source that has since come to list the combiner (an assignment copies what is
// remembered) is answered as unknown instead of being passed round without end. Each query runs in a child given a
// few seconds, so that going round fails the test instead of hanging it.
TEST(CustomSPCombiner, ANameRememberedAtASourceListingTheCombinerIsNotPassedRound) {
    const idstring time("time");
    struct Case {
        const char* shape;
        std::function<bool()> query_answers_unknown;
    };
    const std::vector<Case> cases = {
        {"assigned a list naming itself",
         [time] {
             FloatTable table({{time, 4.0f}});
             CustomSPCombiner combiner, holder;
             combiner.add_source(&table);
             holder.add_source(&combiner);
             // holder remembers the name at combiner, which is then given holder's list: itself, the name with it.
             if (holder.get_float(time) != 4.0f) return false;
             combiner = holder;
             return combiner.get_float(time) == 0.0f && combiner.variable_kind(time) == CustomSP::no_kind;
         }},
        {"two remembering the name at each other",
         [time] {
             FloatTable table({{time, 4.0f}}), later({{time, 5.0f}});
             CustomSPCombiner first, second, scratch;
             second.add_source(&table);
             first.add_source(&second);
             first.add_source(&later);
             scratch.add_source(&first);
             // first remembers the name at second, scratch at first; second is then given scratch's list.
             if (first.get_float(time) != 4.0f || scratch.get_float(time) != 4.0f) return false;
             second = scratch;
             return first.variable_kind(time) == CustomSP::no_kind && first.get_float(time) == 0.0f &&
                    second.get_float(time) == 0.0f;
         }},
    };
    for (const Case& shape : cases) {
        SCOPED_TRACE(shape.shape);
        EXPECT_EXIT(
            {
                ::alarm(5);
                std::_Exit(shape.query_answers_unknown() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A chain of combiners, each listing the next, is walked without the walk's depth on the thread's stack: a chain far
// longer than the stack could hold such calls for answers from its end, again when remembered. Run in a child, so
// that running out of stack fails the test instead of ending the program.
TEST(CustomSPCombiner, AChainOfCombinersFarLongerThanTheStackAnswersFromItsEnd) {
    const idstring time("time"), unknown("unknown");
    EXPECT_EXIT(
        {
            FloatTable table({{time, 5.0f}});
            std::vector<CustomSPCombiner> chain(200000);
            for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i].add_source(&chain[i + 1]);
            chain.back().add_source(&table);
            const bool answered = chain.front().get_float(time) == 5.0f && chain.front().get_float(time) == 5.0f &&
                                  chain.front().variable_kind(time) == CustomSP::float_kind &&
                                  chain.front().variable_kind(unknown) == CustomSP::no_kind &&
                                  chain.front().get_float(unknown) == 0.0f;
            std::_Exit(answered ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A source whose answer asks the combiner listing it for the same name once more (and not again from within that
// asking) is told what the combiner answers: a query nested in a source's answer is no loop. The source lacks the
// name before one that has it, or has it itself.
TEST(CustomSPCombiner, ASourceAskingItsCombinerForTheNameFromWithinItsAnswerIsToldTheAnswer) {
    struct AsksBack : CustomSP {
        explicit AsksBack(bool has) : has(has) {}
        uint32_t variable_kind(idstring name) override {
            ask(name);
            return has ? float_kind : no_kind;
        }
        float get_float(idstring name) override {
            ask(name);
            return 5.0f;
        }
        void ask(idstring name) {
            if (inside) return;
            inside = true;
            told_kinds.push_back(combiner->variable_kind(name));
            told_values.push_back(combiner->get_float(name));
            inside = false;
        }
        bool has;
        bool inside = false;
        CustomSPCombiner* combiner = nullptr;
        std::vector<uint32_t> told_kinds;
        std::vector<float> told_values;
    };
    const idstring time("time");
    for (const bool has : {false, true}) {
        SCOPED_TRACE(has ? "has the name" : "lacks the name");
        FloatTable table({{time, 5.0f}});
        CustomSPCombiner combiner;
        AsksBack source(has);
        source.combiner = &combiner;
        combiner.add_source(&source);
        combiner.add_source(&table);
        EXPECT_EQ(combiner.get_float(time), 5.0f);
        ASSERT_FALSE(source.told_kinds.empty());
        for (const uint32_t kind : source.told_kinds) EXPECT_EQ(kind, CustomSP::float_kind);
        for (const float value : source.told_values) EXPECT_EQ(value, 5.0f);
    }
}

// A source whose answer asks the combiner listing it for the same name every time it is asked, with no guard of its
// own, is told the defaults once the queries nest deep enough, instead of the queries nesting without end; its own
// answer stands. Alone, and behind a way back round to the combiner (whose findings are not remembered), the source
// is asked a bounded number of times.
TEST(CustomSPCombiner, ASourceAlwaysAskingItsCombinerForTheNameIsToldTheDefaults) {
    struct AlwaysAsksBack : CustomSP {
        uint32_t variable_kind(idstring name) override {
            ++asked;
            told_no_kind = combiner->variable_kind(name) == no_kind || told_no_kind;
            return float_kind;
        }
        float get_float(idstring name) override {
            ++asked;
            told_zero = combiner->get_float(name) == 0.0f || told_zero;
            return 5.0f;
        }
        CustomSPCombiner* combiner = nullptr;
        uint64_t asked = 0;
        // The innermost query, cut short, answers the defaults.
        bool told_no_kind = false;
        bool told_zero = false;
    };
    const idstring time("time");
    for (const bool behind_a_loop : {false, true}) {
        SCOPED_TRACE(behind_a_loop ? "behind a loop" : "alone");
        CustomSPCombiner combiner;
        AlwaysAsksBack source;
        source.combiner = &combiner;
        if (behind_a_loop) combiner.add_source(&combiner);
        combiner.add_source(&source);
        EXPECT_EQ(combiner.get_float(time), 5.0f);
        EXPECT_EQ(combiner.variable_kind(time), CustomSP::float_kind);
        EXPECT_TRUE(source.told_no_kind);
        EXPECT_TRUE(source.told_zero);
        EXPECT_LT(source.asked, 100000u);
    }
}

// Two combiners listing each other each answer from the first of their sources that has the name, a way back to
// the one asked not counted: the same whichever is asked first, and again after.
TEST(CustomSPCombiner, CombinersListingEachOtherAnswerTheSameWhicheverIsAskedFirst) {
    const idstring time("time"), unknown("unknown");
    for (const bool first_asked_first : {true, false}) {
        SCOPED_TRACE(first_asked_first ? "first asked first" : "second asked first");
        FloatTable first_own({{time, 1.0f}}), second_own({{time, 2.0f}});
        CustomSPCombiner first, second;
        first.add_source(&second);
        first.add_source(&first_own);
        second.add_source(&first);
        second.add_source(&second_own);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            float first_answer = 0.0f, second_answer = 0.0f;
            if (first_asked_first) {
                first_answer = first.get_float(time);
                second_answer = second.get_float(time);
            } else {
                second_answer = second.get_float(time);
                first_answer = first.get_float(time);
            }
            EXPECT_EQ(first_answer, 2.0f);
            EXPECT_EQ(second_answer, 1.0f);
            EXPECT_EQ(first.variable_kind(unknown), CustomSP::no_kind);
        }
    }
}

// A source replaced by itself stays listed as it was, added, put in place or both, in its place: a removal takes
// back what it took back before.
TEST(CustomSPCombiner, ASourceReplacedByItselfStaysAsItWas) {
    enum class Way {
        added,
        placed,
        added_and_placed
    };
    const idstring time("time");
    for (const Way way : {Way::added, Way::placed, Way::added_and_placed}) {
        SCOPED_TRACE(int(way));
        FloatTable before({{time, 1.0f}}), source({{time, 2.0f}}), after({{time, 3.0f}});
        const auto listed = [&](CustomSPCombiner& combiner) {
            combiner.add_source(&before);
            if (way != Way::placed) combiner.add_source(&source);
            if (way != Way::added) combiner.replace_source(&before, &source);
            combiner.add_source(&after);
        };
        CustomSPCombiner replaced, untouched;
        listed(replaced);
        listed(untouched);
        replaced.replace_source(&source, &source);
        EXPECT_EQ(replaced.sources(), untouched.sources());
        EXPECT_EQ(replaced.is_added(&source), untouched.is_added(&source));
        EXPECT_EQ(replaced.get_float(time), untouched.get_float(time));
        replaced.remove_source(&source);
        untouched.remove_source(&source);
        EXPECT_EQ(replaced.sources(), untouched.sources());
        EXPECT_EQ(replaced.get_float(time), untouched.get_float(time));
    }
}

// Taking back sources one by one, in the order they were added or the last first, costs a constant each: at twice
// the sources, the entries that the changes to the list touch at most double.
TEST(CustomSPCombiner, RemovingSourcesOneByOneCostsAConstantEach) {
    for (const bool last_first : {false, true}) {
        SCOPED_TRACE(last_first ? "last first" : "in the order added");
        uint64_t touched[2] = {};
        for (const size_t size : {1000u, 2000u}) {
            std::vector<FloatTable> sources(size, FloatTable({}));
            CustomSPCombiner combiner;
            for (FloatTable& source : sources) combiner.add_source(&source);
            std::vector<CustomSP*> removed;
            for (FloatTable& source : sources) removed.push_back(&source);
            if (last_first) std::reverse(removed.begin(), removed.end());
            const uint64_t before = combiner.entries_touched();
            for (CustomSP* source : removed) combiner.remove_source(source);
            EXPECT_TRUE(combiner.sources().empty());
            touched[size / 2000] = combiner.entries_touched() - before;
        }
        EXPECT_LE(touched[1], 2 * touched[0] + 64) << touched[0] << " -> " << touched[1];
    }
}

// The recording device reads every listed source of a submitted batch's combiner: a source whose answer deletes
// another leaves the device no freed source to read.
TEST(CustomSPCombiner, TheRecordingDeviceReadsNoSourceDeletedByAnother) {
    struct DeletesTheNext : CustomShaderParameterSource {
        uint32_t variable_kind(idstring) override {
            // The combiner's own search asks first; the device's walk second.
            if (++asked == 2) delete next;
            return float_kind;
        }
        int asked = 0;
        CustomShaderParameterSource* next = nullptr;
    };
    struct Combined : ShaderParameterSource {
        CustomSP* custom() override { return &combiner; }
        CustomSPCombiner combiner;
    };
    RecordingDevice device;
    RenderSystem system;
    system.holder().device = &device;
    DeletesTheNext first;
    first.next = new CustomShaderParameterSource;
    Combined parameters;
    parameters.combiner.add_source(&first);
    parameters.combiner.add_source(first.next);
    RenderBatch batch;
    batch.parameters = &parameters;
    device.submit(&batch);
    EXPECT_EQ(first.asked, 2);
    EXPECT_EQ(parameters.combiner.sources(), std::vector<CustomSP*>{&first});
    device.clear();
}

}  // namespace
}  // namespace kst
