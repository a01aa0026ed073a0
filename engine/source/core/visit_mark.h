#pragma once

#include <cstddef>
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

    // Records the walk's visit: false when the member was visited by that walk already. Only for a walk that no
    // other walk is under way around: one inside another records its visits through VisitWalk.
    bool first_visit(uint64_t walk) noexcept {
        if (walk_ == walk) return false;
        walk_ = walk;
        return true;
    }
    bool visited_by(uint64_t walk) const noexcept { return walk_ == walk; }

    // Takes the other mark as it stands, for a mark kept aside to be copied later (VisitWalk::copy_mark): a
    // member's own mark changes only through its walks.
    void follow(const VisitMark& other) noexcept {
        walk_ = other.walk_;
        entry_ = other.entry_;
    }

private:
    template <class Kept>
    friend class VisitWalk;

    uint64_t walk_ = 0;
    // While walk_ is the number of a walk under way inside another: where that walk keeps what it hands back to
    // this mark.
    size_t entry_ = 0;
};

// One walk over members that keep a VisitMark. The host's code run at a member may start another walk over the
// same members (an update of a subtree inside a visit, a timer's time set inside a step): that inner walk hands
// back, when it ends, what the marks it changed would be to the walks around it, so that a member the walk around
// it visited before is not visited there again, one it had still to visit still is, and one made as far on as
// another member meanwhile (copy_mark) is as far on as that member is for them. Kept names a member and reads as
// null once the member is gone (a KeptReference), so that nothing is handed back to a member the host deleted
// meanwhile.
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
        if (outer_ == nullptr) {
            mark.walk_ = number_;
            return true;
        }
        make_room();
        overwritten_.push_back({member, &mark, {mark.walk_, mark.entry_}});
        mark.walk_ = number_;
        mark.entry_ = overwritten_.size() - 1;
        return true;
    }

    // Makes the member's mark a copy of `source`, for a member that has just been made as far on as the member
    // whose mark that is (or was, for a mark kept aside): each walk under way hands the member back, when it ends,
    // what it hands back to that member. May throw std::bad_alloc, leaving the mark as it was.
    template <class Member>
    static void copy_mark(Member* member, VisitMark& mark, const VisitMark& source) {
        Handed copied{source.walk_, source.entry_};
        if (innermost_ != nullptr && innermost_->outer_ != nullptr) {
            const Kept kept(member);
            for (VisitWalk* walk = innermost_; walk->outer_ != nullptr; walk = walk->outer_) walk->make_room();
            copied = innermost_->record_copy(kept, mark, copied);
        }
        mark.walk_ = copied.walk;
        mark.entry_ = copied.entry;
    }

private:
    // A mark's value: a walk's number and, while that walk is under way inside another, its entry there.
    struct Handed {
        uint64_t walk;
        size_t entry;
    };
    struct Overwritten {
        Kept member;
        VisitMark* mark;
        Handed handed;
    };

    // Room for one more entry, grown by doubling, so that recording after it cannot fail.
    void make_room() {
        if (overwritten_.size() < overwritten_.capacity()) return;
        overwritten_.reserve(overwritten_.empty() ? 16 : overwritten_.capacity() * 2);
    }

    // Records, in this walk and those around it, that the member's mark takes the value `copied`; returns what
    // the mark holds from now on. Every walk has room for the entry (copy_mark). One call per walk under way.
    Handed record_copy(const Kept& member, VisitMark& mark, Handed copied) noexcept {
        if (outer_ == nullptr) return copied;
        const bool this_walks = copied.walk == number_;
        // What the mark is to the walks around this one, once this one ends.
        const Handed outside =
            outer_->record_copy(member, mark, this_walks ? overwritten_[copied.entry].handed : copied);
        overwritten_.push_back({member, &mark, outside});
        return this_walks ? Handed{number_, overwritten_.size() - 1} : outside;
    }

    // Gives the marks this walk changed what they are to the walks around it, the last change of each mark
    // winning, to the members still there; allocates nothing.
    void hand_back() noexcept {
        for (const Overwritten& entry : overwritten_) {
            if (entry.member.get() == nullptr) continue;
            entry.mark->walk_ = entry.handed.walk;
            entry.mark->entry_ = entry.handed.entry;
        }
        overwritten_.clear();
    }

    const uint64_t number_;
    VisitWalk* const outer_;
    std::vector<Overwritten> overwritten_;
    static inline VisitWalk* innermost_ = nullptr;
};

}  // namespace kst
