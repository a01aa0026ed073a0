#pragma once

#include <cstdint>

namespace kst {

// Kept by each member of a tree that walks visit while the host's code runs at every member and may move
// members: a member moved to a place the walk is still to reach, and back, would otherwise be visited twice.
// Each walk takes a number of its own; the member keeps the number of the last walk that visited it.
class VisitMark {
public:
    VisitMark() noexcept = default;
    // A copy has not been visited by any walk.
    VisitMark(const VisitMark&) noexcept {}
    VisitMark& operator=(const VisitMark&) noexcept { return *this; }

    // The number of a walk starting: never 0, never that of another walk of the process.
    static uint64_t next_walk() noexcept {
        static uint64_t last = 0;
        return ++last;
    }

    // Records the walk's visit: false when the member was visited by that walk already.
    bool first_visit(uint64_t walk) noexcept {
        if (walk_ == walk) return false;
        walk_ = walk;
        return true;
    }

    // Takes the other member's visits, for a member that has just been made as far on as the other.
    void follow(const VisitMark& other) noexcept { walk_ = other.walk_; }

private:
    uint64_t walk_ = 0;
};

}  // namespace kst
