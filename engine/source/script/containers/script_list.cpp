/*
 * Implements a linked list of script values that may be changed while it is being walked. Walkers,
 * meaning delete_if and the iterator, register a cursor with the list; removal first moves
 * registered cursors off the nodes that are going and releases the values last, because a release
 * can lead back into this list. for_each needs no cursor because it walks a copy. On destruction
 * the list cuts its cursors loose before releasing its values, so a walker must test its list
 * pointer before using a position.
 */
#include "script/containers/script_list.h"

#include <utility>
#include <vector>

#include "script/release_queue.h"

namespace kst::script {

namespace {

// Removes an internal cursor from its list however the walk ends.
class CursorScope {
public:
    explicit CursorScope(ScriptListCursor& cursor) : cursor_(cursor) { cursor_.list->add_cursor(&cursor_); }
    ~CursorScope() {
        // A null list means the list was destroyed during the walk and has already dropped the
        // cursor.
        if (cursor_.list != nullptr) cursor_.list->remove_cursor(&cursor_);
    }
    CursorScope(const CursorScope&) = delete;
    CursorScope& operator=(const CursorScope&) = delete;

private:
    ScriptListCursor& cursor_;
};

}  // namespace

void ScriptList::register_members(IdIndex& table) {
    table.add_member("insert", &ScriptList::insert);
    table.add_member("push_front", &ScriptList::push_front);
    table.add_member("push_back", &ScriptList::push_back);
    table.add_member("pop_front", &ScriptList::pop_front);
    table.add_member("pop_back", &ScriptList::pop_back);
    table.add_member("front", &ScriptList::front);
    table.add_member("back", &ScriptList::back);
    table.add_member("contains", &ScriptList::contains);
    table.add_member("for_each", &ScriptList::for_each);
    table.add_member("delete_if", &ScriptList::delete_if);
    table.add_member("empty", &ScriptList::empty);
    table.add_member("clear", &ScriptList::clear);
    table.add_member("size", &ScriptList::size);
    table.add_member("copy", &ScriptList::copy);
    table.add_member("iterator", &ScriptList::iterator);
}

ScriptList::ScriptList(bool script_owned) : script_owned_(script_owned) {}

ScriptList::ScriptList(const ScriptList& source, bool script_owned)
    : nodes_(source.nodes_), script_owned_(script_owned) {}

ScriptList::ScriptList(const ArgList& values, bool script_owned)
    : nodes_(values.begin(), values.end()), script_owned_(script_owned) {}

ScriptList::ScriptList(const ScriptList& source)
    : ScriptBound<ScriptList>(source),
      InstanceList<ScriptList>(source),
      nodes_(source.nodes_),
      script_owned_(source.script_owned_) {}

ScriptList::~ScriptList() {
    // Script values naming the list see a destroyed object before any value goes.
    detach_from_table();
    for (ScriptListCursor* cursor : cursors_.take_all()) {
        cursor->list = nullptr;
        cursor->moved = true;
    }
    clear_contents();
}

void ScriptList::on_unreferenced() {
    if (script_owned_) delete this;
}

// Erasing B from A, B, C puts a cursor on B at C; erasing C puts it at end(). The follower is
// taken first because erasing the node invalidates its iterator.
void ScriptList::erase_node(Nodes::iterator node) {
    const Nodes::iterator follower = std::next(node);
    cursors_.each([&](ScriptListCursor& cursor) {
        if (cursor.position == node) {
            cursor.position = follower;
            cursor.moved = true;
        }
    });
    // Moving the value out delays its release until the function returns, with the node already
    // unlinked. No member may be read after that, since the release may destroy the list.
    const ScriptValue removed = std::move(*node);
    nodes_.erase(node);
}

// Adds at the front, so inserting 1, 2, 3 in turn gives 3, 2, 1.
void ScriptList::insert(const ScriptValue& value) { push_front(value); }

void ScriptList::push_front(const ScriptValue& value) { nodes_.push_front(value); }

void ScriptList::push_back(const ScriptValue& value) { nodes_.push_back(value); }

void ScriptList::pop_front() {
    if (!nodes_.empty()) erase_node(nodes_.begin());
}

void ScriptList::pop_back() {
    if (!nodes_.empty()) erase_node(std::prev(nodes_.end()));
}

// A void result may mean an empty list or a stored void value; empty() tells them apart.
ScriptValue ScriptList::front() const { return nodes_.empty() ? ScriptValue() : nodes_.front(); }

ScriptValue ScriptList::back() const { return nodes_.empty() ? ScriptValue() : nodes_.back(); }

bool ScriptList::contains(const ScriptValue& value) const {
    for (const ScriptValue& element : nodes_) {
        if (element.equal_to(value)) return true;
    }
    return false;
}

void ScriptList::for_each(ScriptValue callback) {
    SelfGuard guard(*this);
    // Values the callback adds are not visited, and values it removes are still passed.
    const std::vector<ScriptValue> snapshot(nodes_.begin(), nodes_.end());
    for (const ScriptValue& element : snapshot) callback.call(ArgList{element});
}

void ScriptList::delete_if(ScriptValue callback) {
    SelfGuard guard(*this);
    ScriptListCursor cursor{this, nodes_.begin(), false};
    const CursorScope scope(cursor);
    while (cursor.list != nullptr && cursor.position != nodes_.end()) {
        // Reset before the call, so that true afterwards means this callback took the node away.
        cursor.moved = false;
        const Nodes::iterator node = cursor.position;
        const bool remove = callback.call(ArgList{*node}).to_bool();
        // When the callback removed the node (or cleared or destroyed the list), the cursor already stands on
        // what followed it.
        if (cursor.moved) continue;
        // Here the node is still linked. erase_node advances the cursor itself, so stepping it as
        // well would skip a value: removing 2 from 1, 2, 3 leaves the cursor on 3.
        if (remove) {
            erase_node(node);
        } else {
            ++cursor.position;
        }
    }
}

bool ScriptList::empty() const { return nodes_.empty(); }

void ScriptList::clear() { clear_contents(); }

void ScriptList::clear_contents() {
    Nodes removed;
    removed.swap(nodes_);
    cursors_.each([&](ScriptListCursor& cursor) {
        // After the swap the old positions belong to the removed nodes. Standing at the end, the
        // cursors also miss values pushed later.
        cursor.position = nodes_.end();
        cursor.moved = true;
    });
    release_in_turn(removed);
}

unsigned int ScriptList::size() const { return static_cast<unsigned int>(nodes_.size()); }

ScriptList* ScriptList::copy() const { return new ScriptList(*this, true); }

ScriptListIterator* ScriptList::iterator() { return new ScriptListIterator(this); }

void ScriptList::clear_script_owned_instances() { clear_script_owned_instances_of<ScriptList>(); }

// ---- iterator

void ScriptListIterator::register_members(IdIndex& table) { table.add_member("next", &ScriptListIterator::next); }

ScriptListIterator::ScriptListIterator(ScriptList* list) {
    if (list == nullptr) return;
    cursor_.list = list;
    cursor_.position = list->nodes_.begin();
    list->add_cursor(&cursor_);
}

ScriptListIterator::~ScriptListIterator() {
    detach_from_table();
    if (cursor_.list != nullptr) cursor_.list->remove_cursor(&cursor_);
}

void ScriptListIterator::on_unreferenced() { delete this; }

ScriptValue ScriptListIterator::next() {
    if (cursor_.list == nullptr || cursor_.position == cursor_.list->nodes_.end()) return ScriptValue();
    // The position moves on before the value is returned, so it rests on the next unreturned node;
    // if that node is erased, erase_node shifts it and nothing is skipped.
    ScriptValue value = *cursor_.position;
    ++cursor_.position;
    return value;
}

}  // namespace kst::script
