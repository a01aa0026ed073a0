#pragma once

#include <cstdint>
#include <map>

#include "script/containers/container_support.h"
#include "script/containers/instance_list.h"
#include "script/member_binding.h"
#include "script/script_value.h"

namespace kst::script {

class ScriptMapIterator;

// The order of map keys: the value order of the key's class, made a strict weak order over every class so
// that the tree stays sound. Keys of different classes order by class; numbers by value, with every NaN one
// key after all other numbers; native objects by their slot in the script object table, which stays the same
// while the key names it, even after the object is destroyed. Every other class orders as its own less says.
struct MapKeyLess {
    bool operator()(const ScriptValue& a, const ScriptValue& b) const;
};

// The script's associative container, from script values to script values in key order. Each entry holds one
// reference to its key and one to its value. Calling a map as a function reads the value of its first
// argument.
class ScriptMap final : public ScriptBound<ScriptMap>, public InstanceList<ScriptMap> {
public:
    using Entries = std::map<ScriptValue, ScriptValue, MapKeyLess>;

    static constexpr uint32_t script_type_key = 0x04783D13u;
    static constexpr const char* script_type_name = "<ScriptMap>";
    static constexpr const char* script_signature_name = "ScriptMap";
    static constexpr bool script_own_is_type = false;
    static void register_members(IdIndex& table);

    explicit ScriptMap(bool script_owned);
    // Same entries and ownership; the copy is a new, unregistered instance.
    ScriptMap(const ScriptMap& source);
    ScriptMap(const ScriptMap& source, bool script_owned);
    // Key, value, key, value, ...: an odd last argument is ignored; a later equal key replaces the value.
    ScriptMap(const ArgList& pairs, bool script_owned);
    ScriptMap& operator=(const ScriptMap&) = delete;
    ~ScriptMap() override;

    void on_unreferenced() override;
    // The value stored under the first argument; the void value without arguments.
    ScriptValue call(const ArgList& arguments) override;

    // Script members.
    ScriptValue get(const ScriptValue& key) const;
    unsigned int size() const;
    // "insert": stores the value under the key; an existing equal key keeps its stored key.
    void set_item(const ScriptValue& key, const ScriptValue& value);
    void delete_if(ScriptValue callback);
    // "delete": erases the entry of the key, if there is one.
    void erase_key(const ScriptValue& key);
    void for_each(ScriptValue callback);
    bool empty() const;
    void clear();
    ScriptMap* copy() const;
    ScriptMapIterator* iterator();
    bool has(const ScriptValue& key) const;

    // Native access.
    void insert(const ScriptValue& key, const ScriptValue& value) { set_item(key, value); }
    const Entries& entries() const noexcept { return entries_; }
    bool script_owned() const noexcept { return script_owned_; }
    void set_script_owned(bool owned) noexcept { script_owned_ = owned; }
    // Releases every key and value.
    void clear_contents();
    // Empties every script-owned map.
    static void clear_script_owned_instances();

private:
    friend class ScriptMapIterator;

    // Erases one entry; iterators standing on it move on to the entry that followed. The key and value are
    // released last, once the map and its iterators are consistent again.
    void erase_entry(Entries::iterator at);

    Entries entries_;
    CursorRegistry<ScriptMapIterator> cursors_;
    ContainerWatch::Registry walks_;
    bool script_owned_;
};

// A copy of one map entry, handed out by a map iterator; it stays valid whatever happens to the map. Assigning
// to its "key" or "value" is accepted and changes nothing.
class ScriptMapItem final : public ScriptBound<ScriptMapItem> {
public:
    static constexpr uint32_t script_type_key = 0x74357628u;
    static constexpr const char* script_type_name = "<ScriptMapItem>";
    static void register_members(IdIndex& table);

    ScriptMapItem(const ScriptValue& key, const ScriptValue& value);
    ScriptMapItem(const ScriptMapItem&) = delete;
    ScriptMapItem& operator=(const ScriptMapItem&) = delete;
    ~ScriptMapItem() override;

    void on_unreferenced() override;

    ScriptValue key() const { return key_; }
    ScriptValue value() const { return value_; }
    void set_key(const ScriptValue&) {}
    void set_value(const ScriptValue&) {}

private:
    ScriptValue key_;
    ScriptValue value_;
};

// Walks one map in key order, one item per entry. Its position is the entry it hands out next; the map moves it
// on when that entry is erased, so it never stands on a freed entry. It holds no reference to the map or to its
// keys: once the map is destroyed it returns the void value.
class ScriptMapIterator final : public ScriptBound<ScriptMapIterator> {
public:
    static constexpr uint32_t script_type_key = 0x6204B7CCu;
    static constexpr const char* script_type_name = "<ScriptMapIterator>";
    static void register_members(IdIndex& table);

    explicit ScriptMapIterator(ScriptMap* map);
    ScriptMapIterator(const ScriptMapIterator&) = delete;
    ScriptMapIterator& operator=(const ScriptMapIterator&) = delete;
    ~ScriptMapIterator() override;

    void on_unreferenced() override;

    // A new item for the entry at the position, or the void value at the end.
    ScriptValue next();

    ScriptMap* map() const noexcept { return map_; }
    // Called by the map: the entry at `erased` is about to go, and when the map is emptied.
    void entry_erased(ScriptMap::Entries::iterator erased) {
        if (position_ == erased) ++position_;
    }
    void entries_cleared(ScriptMap::Entries::iterator end) { position_ = end; }
    // Called by the map as it is destroyed.
    void detach() noexcept { map_ = nullptr; }

private:
    ScriptMap* map_;
    ScriptMap::Entries::iterator position_{};
};

}  // namespace kst::script
