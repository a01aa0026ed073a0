#pragma once

#include <cfloat>
#include <cstdint>
#include <new>
#include <vector>

#include "core/identified_object.h"
#include "core/visit_mark.h"
#include "script/member_binding.h"
#include "utility/kept_reference.h"

namespace kst {

class Timer;

// What a step of the timers throws when memory is out before any timer has moved: the tree stays as it was.
// A std::bad_alloc, so that whoever handles running out of memory handles it.
class TimersNotStepped : public std::bad_alloc {
public:
    const char* what() const noexcept override;
};

// Told when a timer it watches is destroyed, so that it lets go of whatever named that timer.
class TimerWatcher {
public:
    virtual void timer_destroyed(const Timer& timer) = 0;

protected:
    ~TimerWatcher() = default;
};

// The part of a timer that its parent drives. Neither side owns the other. A child is listed by its parent and
// by no other timer, and carries its place in that list, so that leaving it costs the same however many
// siblings it has. Watchable, so that a walk over timers tells one that the host's code deleted meanwhile.
class ChildTimerBase : public Watchable {
public:
    ChildTimerBase() = default;
    ChildTimerBase(const ChildTimerBase&) = delete;
    ChildTimerBase& operator=(const ChildTimerBase&) = delete;
    // Leaves the children list that holds it.
    virtual ~ChildTimerBase();

    // Detaches from the current parent and appends this timer to the new one's children (null only detaches).
    // A parent that is this timer or lies below it counts as null: a timer never becomes its own ancestor.
    virtual void set_parent(Timer* parent);
    // The parent's step, for this timer and everything below it.
    virtual void advance(float dt) = 0;
    virtual void set_time(float t) = 0;

    Timer* parent() const noexcept { return parent_; }
    // The next timer in the children list that holds this one, in the order they were attached; null at the end.
    ChildTimerBase* next_sibling() const noexcept { return next_sibling_; }

    // The timers that the loop checks of set_parent have visited in this process, so that tests and benchmarks
    // can see what attaching costs.
    static uint64_t loop_check_visits() noexcept;

protected:
    friend class Timer;
    // One timer's own share of its parent's step or time, without the timers below it: they are reached by
    // Timer's walk, which needs no native stack in proportion to the depth. Each returns the timer whose
    // children take the value next, with that value in place of the one given; null when nothing below follows.
    virtual Timer* take_step(float& dt) = 0;
    virtual Timer* take_time(float& t) = 0;
    // For a timer that has just taken the time of a parent that a walk under way has stepped: the step the timer
    // would have taken, with itself left where it is, so that the timers below that did not take the time take
    // it. Null when the timer did not take the time: it takes the step itself.
    virtual Timer* pass_step(float& dt) = 0;
    // Whether any timer lies below this one.
    virtual bool has_children() const noexcept = 0;
    // The timer this part drives.
    virtual Timer& as_timer() noexcept = 0;
    // For a timer that has just joined `parent`. One that `takes_time` takes the parent's time, and from then on
    // a walk under way hands it, and the timers below that take the time, what it hands the parent, no more.
    // When the step under way has reached the parent already, what has not taken that step takes it now, as it
    // would have under the parent: the timer itself when it keeps its own time, else the timers below that do
    // not take the time (unsynced ones and all below them).
    void catch_up_with(const Timer& parent, bool takes_time);

private:
    // Whether the timer lies on the chain from `candidate` up to its root.
    bool is_at_or_above(const Timer* candidate) const;
    // What set_parent does for every kind of timer: the parent's list is left and the new one's joined.
    void move_to(Timer* parent);

    // The timer whose children list holds this one, and the neighbours there.
    Timer* parent_ = nullptr;
    ChildTimerBase* previous_sibling_ = nullptr;
    ChildTimerBase* next_sibling_ = nullptr;
};

// A source of time in seconds. A root timer moves only when it is advanced; it carries each step down to its
// children. Timers are engine-owned script objects. A walk over timers tells a timer from one made later at its
// address by its identity.
class Timer : public script::ScriptBound<Timer>, public IdentifiedObject {
public:
    static constexpr uint32_t script_type_key = 0xEFB47773u;
    static constexpr const char* script_type_name = "<Timer>";
    static constexpr const char* script_signature_name = "Timer";
    static constexpr const char* script_cref_signature_name = "Timer";
    static void register_members(script::IdIndex& table);

    Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    // The timers below are left without a parent rather than pointing at a destroyed one.
    ~Timer() override;

private:
    // One entry of a walk over timers: a timer still to take the value, and the timer it was listed under then.
    struct WalkEntry {
        KeptReference<ChildTimerBase> timer;
        IdentifiedReference<const Timer> listed_under;
        float value;
        bool followed;
    };

public:
    // The memory a step of a timer and the timers below it needs, taken before any of them moves.
    class StepRoom {
    private:
        friend class Timer;
        std::vector<WalkEntry> pending_;
    };

    // Not virtual: a child timer's own step, with its multiplier, is ChildTimerBase::advance; this one moves
    // the timer by dt unscaled and steps the children with dt. Room for the step is taken first: when memory is
    // out, TimersNotStepped is thrown and no timer has moved.
    void advance(float dt);
    // The room a step of this timer and the timers now below it needs; throws TimersNotStepped when memory is
    // out. For steps of several timers that all happen or none (TimerManager::update).
    StepRoom room_for_step();
    // The step with room this timer's room_for_step took, the timers below being as they were then. Asks for no
    // memory while no other walk over timers is under way.
    void advance(float dt, StepRoom& room);
    // Sets the time and hands it to the children; the last step stays.
    void set_time(float t);
    // Time 0 whatever the timer's sync setting, and 0 handed to the children.
    void reset();

    float time() const noexcept { return time_; }
    float delta_time() const noexcept { return delta_; }

    // Appends the child to the list and makes this timer its parent; a child that another list holds leaves
    // that one first (a timer is listed once at most). A child that is this timer or lies above it would close
    // a loop: it is refused as set_parent refuses it, by leaving its list for none.
    void add_child(ChildTimerBase* child);
    // Keeps the order of the others and leaves the child without a parent; a timer that is not a child changes
    // nothing. Costs the same whatever the number of children.
    void remove_child(ChildTimerBase* child);
    // The children in the order they were attached, as a list of their own.
    std::vector<ChildTimerBase*> children() const;
    ChildTimerBase* first_child() const noexcept { return first_child_; }
    size_t child_count() const noexcept { return child_count_; }

    // The entries of children lists that adding and removing children have visited or moved in this process,
    // so that tests and benchmarks can see what letting timers go costs.
    static uint64_t child_list_steps() noexcept;

    // The driven part when this timer is a child timer, else null.
    virtual const ChildTimerBase* as_child() const noexcept { return nullptr; }

    // The watcher is told when this timer is destroyed, once, whatever the number of calls; unwatch takes it off.
    void watch(TimerWatcher* watcher);
    void unwatch(TimerWatcher* watcher);

protected:
    // Tells the watchers and forgets them; a derived timer calls it first thing in its destructor, so that they
    // see it whole.
    void tell_watchers_destroyed() noexcept;

    void move_by(float dt) noexcept {
        time_ += dt;
        delta_ = dt;
    }

    // Lets every child go in one pass over the list, each left without a parent.
    void detach_children() noexcept;

    float time_ = 0.0f;
    float delta_ = 0.0f;

private:
    friend class ChildTimerBase;
    // Appends the child, which no list holds, and makes this timer its parent.
    void list_last(ChildTimerBase* child);
    // Takes a child out of the list, leaving it without a parent.
    void unlist(ChildTimerBase* child);

    // A walk over timers, and the step under way, if any.
    using Visits = VisitWalk<KeptReference<ChildTimerBase>>;
    static Visits* stepping() noexcept;

    // Hands a step or a time (`take`) to every timer below `from` for the walk `visits`, depth first in list order
    // as a recursion would, but from a list of its own: a chain of any depth costs heap, not native stack. When
    // `followed`, the timers below `from` took its time from a parent the step had reached: they hand the step
    // on (ChildTimerBase::pass_step), and only those that did not take the time take it. `took`, when given,
    // gets the timers that took the value.
    // `pending` is the walk's own list of timers still to be reached, empty at the start.
    template <class Take>
    static void walk_below(Visits& visits, const Timer& from, float value, bool followed, Take take,
                           std::vector<WalkEntry>& pending, std::vector<KeptReference<ChildTimerBase>>* took);
    // The timer after `child` in a depth-first walk of the timers below this one, or null after the last.
    ChildTimerBase* next_below(ChildTimerBase* child) const noexcept;

    ChildTimerBase* first_child_ = nullptr;
    ChildTimerBase* last_child_ = nullptr;
    size_t child_count_ = 0;
    std::vector<TimerWatcher*> watchers_;
    // Which of the walks over timers reached this timer last, or which one this timer is as far on as.
    VisitMark visit_mark_;
};

// A timer below another: it scales the parent's steps by its multiplier, limits them to its largest step,
// and stands still while paused (its children still step, with 0).
class ChildTimer : public script::ScriptBound<ChildTimer, Timer>, public ChildTimerBase {
public:
    static constexpr uint32_t script_type_key = 0xD2533B05u;
    static constexpr const char* script_type_name = "<ChildTimer>";
    static constexpr const char* script_signature_name = "ChildTimer";
    static constexpr const char* script_cref_signature_name = "ChildTimer";
    static void register_members(script::IdIndex& table);

    // No parent, following the parent's set_time.
    ChildTimer() = default;
    ChildTimer(Timer* parent, bool sync);
    ~ChildTimer() override;

    // As the base, then the timer takes the parent's last step and, when synced, its time (a step the parent has
    // taken in a walk under way included, so that walk hands it no more; what has not taken that step, the timer
    // when unsynced or the unsynced timers below, takes it now). A null parent only detaches: time and step stay.
    void set_parent(Timer* parent) override;
    void advance(float dt) override;
    // Followed only when synced; the timers below an unsynced timer keep their times too.
    void set_time(float t) override;

    // Makes the timer afresh under the parent, keeping its address: script values that named it see a
    // destroyed object, the timers below it are left without a parent, and the settings return to their
    // defaults before it joins the parent.
    void remake(Timer* parent);

    float multiplier() const noexcept { return multiplier_; }
    void set_multiplier(float value) noexcept { multiplier_ = value; }
    float max_step() const noexcept { return max_step_; }
    void set_max_step(float value) noexcept { max_step_ = value; }
    bool is_paused() const noexcept { return paused_; }
    void pause() noexcept { paused_ = true; }
    void play() noexcept { paused_ = false; }

    const ChildTimerBase* as_child() const noexcept override { return this; }

protected:
    Timer* take_step(float& dt) override;
    Timer* take_time(float& t) override;
    Timer* pass_step(float& dt) override;
    bool has_children() const noexcept override { return first_child() != nullptr; }
    Timer& as_timer() noexcept override { return *this; }

private:
    // The parent's step dt as this timer takes it.
    float own_step(float dt) const noexcept;

    float multiplier_ = 1.0f;
    bool paused_ = false;
    bool sync_ = true;
    float max_step_ = FLT_MAX;
};

}  // namespace kst

namespace kst::script {
// The timer of a script value: null for the void value; any other value that is no timer raises
// "Value is not of type <Timer> it is of type " + its type name. A child timer is a timer.
template <>
Timer* value_cast<Timer*>(const ScriptValue& value);
// The same for child timers, with "<ChildTimer>" in the message.
template <>
ChildTimer* value_cast<ChildTimer*>(const ScriptValue& value);
}  // namespace kst::script
