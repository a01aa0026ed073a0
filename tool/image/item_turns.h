#pragma once

#include <cstdint>
#include <memory>

namespace sheetcook {

// Turns of items that run side by side but must each do something in item order (claim a file, put it in place).
class ItemTurns {
public:
    explicit ItemTurns(int64_t count);
    ~ItemTurns();
    ItemTurns(const ItemTurns&) = delete;
    ItemTurns& operator=(const ItemTurns&) = delete;

    // Item i is past its turn; `failed` when it failed before or at it.
    void pass(int64_t i, bool failed);
    // Waits until every item before i is past its turn; true when none of them failed. Items start in order
    // (for_each_item), so every earlier item is under way.
    bool wait_for_earlier(int64_t i);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Passes an item's turn when asked, or when it goes out of scope: then as failed when an exception is leaving.
class TurnGuard {
public:
    TurnGuard(ItemTurns& turns, int64_t item);
    ~TurnGuard();
    TurnGuard(const TurnGuard&) = delete;
    TurnGuard& operator=(const TurnGuard&) = delete;

    void pass();

private:
    ItemTurns& turns_;
    int64_t item_;
    int exceptions_;
    bool passed_ = false;
};

}  // namespace sheetcook
