/*
 * Lets items running in parallel take one step in item order. An item blocks in wait_for_earlier
 * until a shared count of finished leading items reaches it; pass, called directly or by a
 * TurnGuard, advances that count. An item that never passes blocks all later ones for good.
 */
#include "tool/image/item_turns.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <vector>

namespace sheetcook {

struct ItemTurns::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<char> passed;
    int64_t all_passed_before = 0;  // items [0, this) are past their turn
    int64_t first_failed = std::numeric_limits<int64_t>::max();
};

ItemTurns::ItemTurns(int64_t count) : state_(std::make_unique<State>()) {
    state_->passed.assign(static_cast<std::size_t>(std::max<int64_t>(0, count)), 0);
}

ItemTurns::~ItemTurns() = default;

void ItemTurns::pass(int64_t i, bool failed) {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->passed[static_cast<std::size_t>(i)] = 1;
    if (failed) {
        state_->first_failed = std::min(state_->first_failed, i);
    }
    // Items may pass out of order: after 0 and 2 the count stays at 1, and when 1 passes it jumps
    // to 3.
    while (state_->all_passed_before < static_cast<int64_t>(state_->passed.size()) &&
           state_->passed[static_cast<std::size_t>(state_->all_passed_before)] != 0) {
        ++state_->all_passed_before;
    }
    // Waiters wait for different counts, so waking just one could pick a thread that cannot go on
    // yet.
    state_->changed.notify_all();
}

bool ItemTurns::wait_for_earlier(int64_t i) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->all_passed_before >= i; });
    // The smallest failed index decides: a failure at 5 gives true for item 5 but false for item
    // 6.
    return state_->first_failed >= i;
}

TurnGuard::TurnGuard(ItemTurns& turns, int64_t item)
    : turns_(turns), item_(item), exceptions_(std::uncaught_exceptions()) {}

TurnGuard::~TurnGuard() {
    if (!passed_) {
        // Comparing with the count at construction keeps an exception already in flight then from
        // marking this item failed.
        turns_.pass(item_, std::uncaught_exceptions() > exceptions_);
    }
}

void TurnGuard::pass() {
    if (!passed_) {
        passed_ = true;
        turns_.pass(item_, false);
    }
}

}  // namespace sheetcook
