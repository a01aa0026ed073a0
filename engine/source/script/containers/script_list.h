#pragma once

#include <cstdint>
#include <list>

#include "script/containers/container_support.h"
#include "script/containers/instance_list.h"
#include "script/member_binding.h"
#include "script/script_value.h"

namespace kst::script {

class ScriptList;

// A position in a list that the list keeps valid: when the node under it is removed the cursor moves on to the
// node that followed, and when the list is destroyed the cursor loses its list.
struct ScriptListCursor {
    ScriptList* list = nullptr;
    std::list<ScriptValue>::iterator position;
    // Set when the list moved the cursor because its node went away.
    bool moved = false;
};

// The script's doubly linked list of values. Each node holds one reference to its value. A script-owned list
// deletes itself when its last script reference goes; any other list belongs to native code.
class ScriptList final : public ScriptBound<ScriptList>, public InstanceList<ScriptList> {
public:
    using Nodes = std::list<ScriptValue>;

    static constexpr uint32_t script_type_key = 0x178220EFu;
    static constexpr const char* script_type_name = "<ScriptList>";
    static constexpr const char* script_signature_name = "ScriptList";
    static constexpr bool script_own_is_type = false;
    static void register_members(IdIndex& table);

    explicit ScriptList(bool script_owned);
    ScriptList(const ScriptList& source, bool script_owned);
    ScriptList(const ArgList& values, bool script_owned);
    // Same elements and ownership; the copy is a new, unregistered instance.
    ScriptList(const ScriptList& source);
    ScriptList& operator=(const ScriptList&) = delete;
    ~ScriptList() override;

    void on_unreferenced() override;

    // Script members.
    void insert(const ScriptValue& value);
    void push_front(const ScriptValue& value);
    void push_back(const ScriptValue& value);
    void pop_front();
    void pop_back();
    ScriptValue front() const;
    ScriptValue back() const;
    bool contains(const ScriptValue& value) const;
    void for_each(ScriptValue callback);
    void delete_if(ScriptValue callback);
    bool empty() const;
    void clear();
    unsigned int size() const;
    ScriptList* copy() const;
    class ScriptListIterator* iterator();

    // Native access.
    const Nodes& nodes() const noexcept { return nodes_; }
    bool script_owned() const noexcept { return script_owned_; }
    void set_script_owned(bool owned) noexcept { script_owned_ = owned; }
    // Unhooks every node, then releases the values.
    void clear_contents();
    // Empties every script-owned list.
    static void clear_script_owned_instances();

    void add_cursor(ScriptListCursor* cursor) { cursors_.add(cursor); }
    void remove_cursor(ScriptListCursor* cursor) noexcept { cursors_.remove(cursor); }

private:
    friend class ScriptListIterator;

    // Removes one node; cursors on it move to its follower. The value is released last.
    void erase_node(Nodes::iterator node);

    Nodes nodes_;
    CursorRegistry<ScriptListCursor> cursors_;
    bool script_owned_;
};

// Walks one list from front to back by position; always deleted when its last script reference goes. It holds
// no reference to the list: once the list is destroyed it returns the void value.
class ScriptListIterator final : public ScriptBound<ScriptListIterator> {
public:
    static constexpr uint32_t script_type_key = 0x7715393Cu;
    static constexpr const char* script_type_name = "<ScriptListIterator>";
    static void register_members(IdIndex& table);

    explicit ScriptListIterator(ScriptList* list);
    ScriptListIterator(const ScriptListIterator&) = delete;
    ScriptListIterator& operator=(const ScriptListIterator&) = delete;
    ~ScriptListIterator() override;

    void on_unreferenced() override;

    // The value at the position, moving past it; the void value at the end.
    ScriptValue next();

    ScriptList* list() const noexcept { return cursor_.list; }

private:
    ScriptListCursor cursor_;
};

}  // namespace kst::script
