/*
 * Implements a map from script values to script values, kept in a tree ordered by MapKeyLess,
 * where two keys are the same when neither precedes the other. Callbacks and releases can change
 * or destroy the map in the middle of an operation. So for_each walks a copy, delete_if finds its
 * place again by key, and iterators are registered with the map so that erasing or clearing can
 * move them. Removed keys and values are released after the tree and its iterators agree again.
 */
#include "script/containers/script_map.h"

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "script/builtin_classes.h"
#include "script/number_conversion.h"
#include "script/release_queue.h"

namespace kst::script {

bool MapKeyLess::operator()(const ScriptValue& a, const ScriptValue& b) const {
    ScriptClass* const cls = a.cls();
    if (cls != b.cls()) return ScriptClass::class_precedes(cls, b.cls());
    if (cls == ClassNumber::instance()) {
        const float x = bits_to_float(a.payload());
        const float y = bits_to_float(b.payload());
        // A plain x < y is false both ways for NaN, which would make NaN equal to 1 and to 2
        // although 1 < 2, and the tree would lose its order. With these tests (5, NaN) gives true,
        // while (NaN, 5) and (NaN, NaN) give false.
        if (std::isnan(x)) return false;
        if (std::isnan(y)) return true;
        return x < y;
    }
    if (cls == LibraryHelper::cpp_class()) {
        return static_cast<int32_t>(a.payload()) < static_cast<int32_t>(b.payload());
    }
    return a.less(b);
}

void ScriptMap::register_members(IdIndex& table) {
    table.add_member("get", &ScriptMap::get);
    table.add_member("size", &ScriptMap::size);
    table.add_member("insert", &ScriptMap::set_item);
    table.add_member("delete_if", &ScriptMap::delete_if);
    table.add_member("delete", &ScriptMap::erase_key);
    table.add_member("for_each", &ScriptMap::for_each);
    table.add_member("empty", &ScriptMap::empty);
    table.add_member("clear", &ScriptMap::clear);
    table.add_member("copy", &ScriptMap::copy);
    table.add_member("iterator", &ScriptMap::iterator);
    table.add_member("has", &ScriptMap::has);
}

ScriptMap::ScriptMap(bool script_owned) : script_owned_(script_owned) {}

ScriptMap::ScriptMap(const ScriptMap& source)
    : ScriptBound<ScriptMap>(source),
      InstanceList<ScriptMap>(source),
      entries_(source.entries_),
      script_owned_(source.script_owned_) {}

ScriptMap::ScriptMap(const ScriptMap& source, bool script_owned)
    : entries_(source.entries_), script_owned_(script_owned) {}

ScriptMap::ScriptMap(const ArgList& pairs, bool script_owned) : script_owned_(script_owned) {
    // The index stands on the value of a pair: five arguments store (0, 1) and (2, 3) and leave
    // argument 4 out, and an empty list does not enter the loop.
    for (size_t i = 1; i < pairs.size(); i += 2) set_item(pairs[i - 1], pairs[i]);
}

ScriptMap::~ScriptMap() {
    // Script values naming the map see a destroyed object before any entry goes.
    detach_from_table();
    ContainerWatch::tell_destroyed(walks_);
    for (ScriptMapIterator* cursor : cursors_.take_all()) cursor->detach();
    clear_contents();
}

void ScriptMap::on_unreferenced() {
    if (script_owned_) delete this;
}

ScriptValue ScriptMap::call(const ArgList& arguments) {
    if (arguments.empty()) return ScriptValue();
    return get(arguments[0]);
}

// A void result may mean a missing key or a stored void value; has() tells them apart.
ScriptValue ScriptMap::get(const ScriptValue& key) const {
    const auto found = entries_.find(key);
    return found != entries_.end() ? found->second : ScriptValue();
}

unsigned int ScriptMap::size() const { return static_cast<unsigned int>(entries_.size()); }

void ScriptMap::set_item(const ScriptValue& key, const ScriptValue& value) {
    // A new key first gets a void value, an existing entry is left alone; one assignment then
    // serves both cases.
    const auto [entry, added] = entries_.try_emplace(key);
    (void)added;
    // The old value is released last, after the new one is stored; its release may reach this map again.
    entry->second = value;
}

void ScriptMap::delete_if(ScriptValue callback) {
    SelfGuard guard(*this);
    // The walk holds no tree position across a callback or a release, both of which may change the map: each
    // step finds its place again from the key it visited last. Either may also destroy the map: the walk then
    // stops.
    const ContainerWatch watch(walks_);
    ScriptValue key;
    bool started = false;
    while (!watch.container_destroyed()) {
        // With keys 1, 3, 5 the step after 3 lands on 5 even if 3 is gone. A key 4 added by the
        // callback at 3 is visited, a key 2 is not.
        const auto at = started ? entries_.upper_bound(key) : entries_.begin();
        if (at == entries_.end()) return;
        key = at->first;
        started = true;
        const bool remove = callback.call(ArgList{key, at->second}).to_bool();
        if (watch.container_destroyed()) return;
        if (!remove) continue;
        // Searched again because the callback may have erased the entry and invalidated its
        // iterator. If it stored the key anew, that new entry is the one erased.
        const auto found = entries_.find(key);
        if (found == entries_.end()) continue;  // the callback erased it already
        erase_entry(found);
    }
}

void ScriptMap::erase_entry(Entries::iterator at) {
    // Iterators step on first: advancing needs the entry still linked in the tree.
    cursors_.each([at](ScriptMapIterator& cursor) { cursor.entry_erased(at); });
    // Extracting unlinks the entry but keeps its key and value alive until the function returns;
    // no member is read after that.
    auto node = entries_.extract(at);
}

void ScriptMap::erase_key(const ScriptValue& key) {
    const auto found = entries_.find(key);
    if (found != entries_.end()) erase_entry(found);
}

void ScriptMap::for_each(ScriptValue callback) {
    SelfGuard guard(*this);
    const std::vector<std::pair<ScriptValue, ScriptValue>> snapshot(entries_.begin(), entries_.end());
    for (const auto& [key, value] : snapshot) callback.call(ArgList{key, value});
}

bool ScriptMap::empty() const { return entries_.empty(); }

void ScriptMap::clear() { clear_contents(); }

void ScriptMap::clear_contents() {
    // Released after the map is empty: a release may reach this map again.
    Entries removed;
    removed.swap(entries_);
    // The old positions now belong to the removed tree, so iterators go to this map's end and miss
    // entries added later.
    cursors_.each([this](ScriptMapIterator& cursor) { cursor.entries_cleared(entries_.end()); });
    while (!removed.empty()) {
        auto entry = removed.extract(removed.begin());
        queue_release(entry.key());
        queue_release(entry.mapped());
    }
    release_queued();
}

ScriptMap* ScriptMap::copy() const { return new ScriptMap(*this, true); }

ScriptMapIterator* ScriptMap::iterator() { return new ScriptMapIterator(this); }

bool ScriptMap::has(const ScriptValue& key) const { return entries_.find(key) != entries_.end(); }

void ScriptMap::clear_script_owned_instances() { clear_script_owned_instances_of<ScriptMap>(); }

// ---- item

void ScriptMapItem::register_members(IdIndex& table) {
    table.add_property("key", &ScriptMapItem::key, &ScriptMapItem::set_key);
    table.add_property("value", &ScriptMapItem::value, &ScriptMapItem::set_value);
}

ScriptMapItem::ScriptMapItem(const ScriptValue& key, const ScriptValue& value) : key_(key), value_(value) {}

ScriptMapItem::~ScriptMapItem() {
    detach_from_table();
    // An item may hold an item of another map as its value, as deep as a script made the chain.
    queue_release(value_);
    queue_release(key_);
    release_queued();
}

void ScriptMapItem::on_unreferenced() { delete this; }

// ---- iterator

void ScriptMapIterator::register_members(IdIndex& table) { table.add_member("next", &ScriptMapIterator::next); }

ScriptMapIterator::ScriptMapIterator(ScriptMap* map) : map_(map) {
    if (map_ == nullptr) return;
    map_->cursors_.add(this);
    position_ = map_->entries_.begin();
}

ScriptMapIterator::~ScriptMapIterator() {
    detach_from_table();
    if (map_ != nullptr) map_->cursors_.remove(this);
}

void ScriptMapIterator::on_unreferenced() { delete this; }

ScriptValue ScriptMapIterator::next() {
    if (map_ == nullptr || position_ == map_->entries_.end()) return ScriptValue();
    // The position moves past the entry before the item is built. With keys 1, 2, 3, after item 1
    // it stands on 2: erasing 2 moves it to 3, and inserting 1.5 adds nothing to the walk.
    const ScriptMap::Entries::iterator at = position_++;
    return ScriptValue::from_object(new ScriptMapItem(at->first, at->second));
}

}  // namespace kst::script
