#pragma once

#include <cstdint>
#include <vector>

namespace kst {

template <class Kept>
class VisitWalk;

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
    bool visited_by(uint64_t walk) const noexcept { return walk_ == walk; }

    // Takes the other member's visits, for a member that has just been made as far on as the other.
    void follow(const VisitMark& other) noexcept { walk_ = other.walk_; }

private:
    template <class Kept>
    friend class VisitWalk;

    uint64_t walk_ = 0;
};

// One walk over members that keep a VisitMark. The host's code run at a member may start another walk over the
// same members (an update of a subtree inside a visit, a timer's time set inside a step): that inner walk hands
// back the marks it overwrote when it ends, so that a member the walk around it visited before is not visited
// there again, and one it had still to visit still is. Kept names a member and reads as null once the member
// is gone (a KeptReference), so that nothing is handed back to a member the host deleted meanwhile.
template <class Kept>
class VisitWalk {
public:
    VisitWalk() noexcept : number_(VisitMark::next_walk()), outer_(innermost_) { innermost_ = this; }
    VisitWalk(const VisitWalk&) = delete;
    VisitWalk& operator=(const VisitWalk&) = delete;
    ~VisitWalk() {
        hand_back();
        innermost_ = outer_;
    }

    uint64_t number() const noexcept { return number_; }
    // The walk under way around this one, or null.
    VisitWalk* outer() const noexcept { return outer_; }
    // The walk begun last of those under way, or null.
    static VisitWalk* innermost() noexcept { return innermost_; }

    // Records this walk's visit of the member whose mark this is: false when it was visited by this walk already.
    // May throw std::bad_alloc inside another walk, leaving the mark as it was.
    bool first_visit(const Kept& member, VisitMark& mark) {
        if (mark.walk_ == number_) return false;
        if (outer_ != nullptr) overwritten_.push_back({member, &mark, mark.walk_});
        mark.walk_ = number_;
        return true;
    }

    // Gives the marks this walk overwrote back to the members still there, last first; allocates nothing.
    void hand_back() noexcept {
        for (auto entry = overwritten_.rbegin(); entry != overwritten_.rend(); ++entry) {
            if (entry->member.get() != nullptr) entry->mark->walk_ = entry->walk;
        }
        overwritten_.clear();
    }

private:
    struct Overwritten {
        Kept member;
        VisitMark* mark;
        uint64_t walk;
    };

    const uint64_t number_;
    VisitWalk* const outer_;
    std::vector<Overwritten> overwritten_;
    static inline VisitWalk* innermost_ = nullptr;
};

}  // namespace kst
