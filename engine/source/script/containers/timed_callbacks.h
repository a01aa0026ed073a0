#pragma once

#include <bit>
#include <cstdint>
#include <set>

#include "script/member_binding.h"
#include "script/script_value.h"

namespace kst::script {

class ScriptTCList;

// One entry of a timed-callback list: a callable value fired every `interval` ticks of its list's clock, a
// number of times or for ever. The list owns its entries; script values of an entry do not keep it alive and
// see a destroyed object once the list has deleted it.
class ScriptTimedCallback final : public ScriptBound<ScriptTimedCallback> {
public:
    static constexpr uint32_t script_type_key = 0x702D03DCu;
    static constexpr const char* script_type_name = "<ScriptTimedCallback>";
    static constexpr const char* script_signature_name = "ScriptTimedCallback";
    static void register_members(IdIndex& table);

    ScriptTimedCallback(const ScriptValue& callback, float interval, int32_t count);
    // Same callback value, interval, time and count; the copy is a new, unregistered object.
    ScriptTimedCallback(const ScriptTimedCallback& source);
    ScriptTimedCallback& operator=(const ScriptTimedCallback&) = delete;
    ~ScriptTimedCallback() override;

    // Its list owns it: losing its last script reference only gives up its slot.
    void on_unreferenced() override;

    // Fires when the interval has passed since the last firing: counts one firing off, calls the callback with
    // (this entry, now in callback units, time since the last firing in callback units), then takes now as its
    // last firing. An error of the callback leaves the last firing time unchanged.
    void check(float now);

    float interval() const noexcept { return interval_; }
    float last_time() const noexcept { return last_time_; }
    int32_t count() const noexcept { return count_; }
    const ScriptValue& callback() const noexcept { return callback_; }

private:
    friend class ScriptTCList;

    float interval_;
    float last_time_ = 0.0f;
    ScriptValue callback_;
    // Firings left: a positive count goes down by one per firing, 0 expires at the next update, a negative count
    // never expires.
    int32_t count_;
};

// A list of timed callbacks with a clock that scripts drive: each update advances the clock and fires every entry
// that is due, in the order of the entries' addresses. Entries that callbacks add during an update wait for the
// next one; entries removed or expired during it are deleted when the outermost update ends, so an update never
// loses an entry it is about to visit, whatever its callbacks do to the list.
class ScriptTCList final : public ScriptBound<ScriptTCList> {
public:
    static constexpr uint32_t script_type_key = 0x33F00DB4u;
    static constexpr const char* script_type_name = "<ScriptTCList>";
    static constexpr const char* script_signature_name = "ScriptTCList";
    static void register_members(IdIndex& table);

    // Ticks per callback time unit: callbacks see tick counts multiplied by 1/4800 as a 32-bit float.
    static constexpr float tick_unit = std::bit_cast<float>(0x395A740Eu);

    explicit ScriptTCList(bool script_owned);
    // Same ownership and clock, with a copy of every entry that still fires.
    ScriptTCList(const ScriptTCList& source);
    ScriptTCList& operator=(const ScriptTCList&) = delete;
    ~ScriptTCList() override;

    void on_unreferenced() override;

    // Script members.
    ScriptTimedCallback* add(ScriptValue callback, float interval, int count);
    void remove(ScriptTimedCallback* entry);
    void update(float dt);
    void clear();
    void reset();
    ScriptTCList* copy() const;

    float current_time() const noexcept { return current_time_; }
    bool script_owned() const noexcept { return script_owned_; }
    const std::set<ScriptTimedCallback*>& callbacks() const noexcept { return callbacks_; }
    const std::set<ScriptTimedCallback*>& removed() const noexcept { return removed_; }

private:
    void delete_removed();
    // Moves the entry's node from callbacks to removed, if it is listed: allocates nothing, so an entry is never
    // left in both sets (deleted through one while the other still lists it).
    void move_to_removed(ScriptTimedCallback* entry) noexcept;

    bool script_owned_;
    float current_time_ = 0.0f;
    std::set<ScriptTimedCallback*> callbacks_;
    std::set<ScriptTimedCallback*> removed_;
    // How many updates of this list are running; deletions wait until the outermost one ends.
    int32_t update_depth_ = 0;
};

}  // namespace kst::script
