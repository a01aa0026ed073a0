// Steps of the timer tree that run out of memory: no timer moves, and the host is told what failed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "allocation_budget.h"
#include "script/libraries/timer_manager.h"

namespace kst {
namespace {

// A global, because the counter source is given a plain function pointer, which carries no state
// of its own.
int64_t fake_ticks = 0;
int64_t read_fake_ticks() { return fake_ticks; }

// Every timer of the manager with its time and last step.
std::vector<std::pair<float, float>> times_of(const std::vector<Timer*>& timers) {
    std::vector<std::pair<float, float>> times;
    for (const Timer* timer : timers) times.emplace_back(timer->time(), timer->delta_time());
    return times;
}

// For both ways to step, request n is refused, with n growing until the step completes. After each
// refusal the times, the last steps and the frame count must be as before, and a repeated step
// must then work.
TEST(TimersOutOfMemory, AStepRefusedMemoryMovesNoTimer) {
    struct Row {
        const char* name;
        std::function<void(TimerManager&)> step;
    };
    const Row rows[] = {
        {"main", [](TimerManager& manager) { manager.main().advance(0.5f); }},
        {"update",
         [](TimerManager& manager) {
             // The repeated step runs this again: after a refusal the ticks have gone from 1000 to
             // 1500, and the repeat takes them to 2000.
             fake_ticks += 500;
             manager.update();
         }},
    };
    for (const Row& row : rows) {
        // Covers memory that fails for one request and is back for the next, and memory that stays
        // out until the budget is cleared.
        for (const bool memory_stays_out : {false, true}) {
            bool completed = false;
            for (size_t n = 1; !completed; ++n) {
                SCOPED_TRACE(::testing::Message()
                             << row.name << ", request " << n << (memory_stays_out ? ", stays out" : ""));
                // Put back before the manager is built, so that every round starts from the same
                // ticks.
                fake_ticks = 1000;
                auto manager = std::make_unique<TimerManager>(CounterSource{&read_fake_ticks, 1000});
                ChildTimer* const below_game = manager->make_timer(script::idstring("below_game"), &manager->game());
                ChildTimer* const deeper = manager->make_timer(script::idstring("below_below_game"), below_game);
                ChildTimer* const below_wall = manager->make_timer(script::idstring("below_wall"), &manager->wall());
                const std::vector<Timer*> timers = {&manager->wall_running(),
                                                    &manager->wall(),
                                                    &manager->main(),
                                                    &manager->pausable(),
                                                    &manager->game(),
                                                    &manager->game_animation(),
                                                    below_game,
                                                    deeper,
                                                    below_wall};
                // The snapshot needs memory itself, so it is taken before the refusal is armed.
                const auto before = times_of(timers);
                const uint32_t frames = manager->frame_counter();
                // The text is kept as a pointer: nothing may ask for memory while it stays out.
                const char* refused = nullptr;
                kst::testing::fail_request(n, memory_stays_out);
                try {
                    row.step(*manager);
                    completed = true;
                } catch (const std::bad_alloc& error) {
                    refused = error.what();
                }
                // Memory must be back before the checks, which build strings and vectors.
                kst::testing::clear_allocation_budget();
                // The completed round only ends the loop over n.
                if (completed) continue;
                EXPECT_EQ(std::string(refused), "Out of memory: no timer was stepped");
                EXPECT_EQ(times_of(timers), before);
                // A refused step does not count as a frame.
                EXPECT_EQ(manager->frame_counter(), frames);
                // The next step moves the whole tree as one.
                row.step(*manager);
                // These four hang below the main timer, directly or through one another, so a step
                // that reached just part of the tree would show as a different time. The timer
                // made below the wall timer is held against that one instead.
                for (ChildTimer* timer : {&manager->pausable(), &manager->game(), below_game, deeper}) {
                    EXPECT_EQ(timer->time(), manager->main().time());
                }
                EXPECT_EQ(below_wall->time(), manager->wall().time());
            }
        }
    }
}

}  // namespace
}  // namespace kst
