#pragma once

#include <cstdint>
#include <vector>

#include "script/containers/container_support.h"
#include "script/containers/instance_list.h"
#include "script/member_binding.h"
#include "script/script_value.h"

namespace kst::script {

class ScriptVector;
class ScriptVectorIterator;

// A delete_if walk in progress: it stands on the element at `position`, and the vector moves it with that element
// as elements before it are removed. When the element itself is removed the walk stands on the one that followed
// and `moved` is set; when the vector is destroyed the walk loses its vector.
struct ScriptVectorWalk {
    ScriptVector* vector = nullptr;
    size_t position = 0;
    bool moved = false;
};

// The script's growable array of values, and the container native classes return sequences in. Each element
// holds one reference to its value. A script-owned vector deletes itself when its last script reference goes;
// any other vector belongs to native code.
class ScriptVector final : public ScriptBound<ScriptVector>, public InstanceList<ScriptVector> {
public:
    static constexpr uint32_t script_type_key = 0x35B5DB93u;
    static constexpr const char* script_type_name = "<ScriptVector>";
    static constexpr const char* script_signature_name = "ScriptVector";
    static constexpr bool script_own_is_type = false;
    static void register_members(IdIndex& table);

    explicit ScriptVector(bool script_owned);
    ScriptVector(const ScriptVector& source, bool script_owned);
    ScriptVector(const ArgList& values, bool script_owned);
    // Same elements and ownership; the copy is a new, unregistered instance.
    ScriptVector(const ScriptVector& source);
    ScriptVector& operator=(const ScriptVector&) = delete;
    ~ScriptVector() override;

    void on_unreferenced() override;

    // Script members.
    ScriptValue get(int index) const;
    void set(int index, const ScriptValue& value);
    unsigned int size() const;
    void resize(int count);
    void push_back(const ScriptValue& value);
    void delete_if(ScriptValue callback);
    void for_each(ScriptValue callback);
    bool empty() const;
    void clear();
    bool contains(const ScriptValue& value) const;
    ScriptVector* copy() const;
    ScriptVectorIterator* iterator();
    // "delete": removes every element equal to the value.
    void delete_value(const ScriptValue& value);
    void delete_at(int index);
    // Replaces the contents by from, from + step, ... while below to + step / 2. A step that would never reach
    // the end (not positive, or too small to change the value) is refused with a KSError.
    void set_range(float from, float to, float step);
    ScriptVector* indices() const;
    bool order_important() const;
    void set_order_important(bool important);

    // Native access.
    const std::vector<ScriptValue>& elements() const noexcept { return live(); }
    bool script_owned() const noexcept { return script_owned_; }
    void set_script_owned(bool owned) noexcept { script_owned_ = owned; }
    // Releases every element and frees the storage.
    void clear_contents();
    // Empties every script-owned vector.
    static void clear_script_owned_instances();
    // How many elements removals have moved, over all vectors since the process started: the work removal
    // costs, which callbacks that read the vector must not multiply.
    static uint64_t elements_moved() noexcept { return elements_moved_; }

private:
    friend class ScriptVectorIterator;
    size_t checked_index(int index) const;
    // The elements, with the gap removals leave during a walk closed.
    std::vector<ScriptValue>& live() const noexcept;
    // The element count and the element at an index, read through the gap.
    size_t element_count() const noexcept { return storage_.size() - gap_size_; }
    ScriptValue& element(size_t index) const noexcept { return storage_[index < gap_at_ ? index : index + gap_size_]; }
    // Moves the gap to stand before the element at index.
    void move_gap_to(size_t index) noexcept;
    // Removes the element at index into the gap and returns its value, for the caller to release last.
    ScriptValue take_at(size_t index) noexcept;
    // Tells the walks in progress that the elements [from, to) went.
    void note_removal(size_t from, size_t to) noexcept;

    // Removals made while a walk is in progress leave storage_[gap_at_, gap_at_ + gap_size_) holding void values
    // that are no elements, so that no removal moves all the elements behind it.
    mutable std::vector<ScriptValue> storage_;
    mutable size_t gap_at_ = 0;
    mutable size_t gap_size_ = 0;
    CursorRegistry<ScriptVectorIterator> cursors_;
    CursorRegistry<ScriptVectorWalk> walks_;
    bool script_owned_;
    static inline uint64_t elements_moved_ = 0;
};

// Walks one vector by index; always deleted when its last script reference goes. It holds no reference to the
// vector: once the vector is destroyed it returns the void value.
class ScriptVectorIterator final : public ScriptBound<ScriptVectorIterator> {
public:
    static constexpr uint32_t script_type_key = 0xAF77B4C1u;
    static constexpr const char* script_type_name = "<ScriptVectorIterator>";
    static void register_members(IdIndex& table);

    explicit ScriptVectorIterator(ScriptVector* vector);
    ScriptVectorIterator(const ScriptVectorIterator&) = delete;
    ScriptVectorIterator& operator=(const ScriptVectorIterator&) = delete;
    ~ScriptVectorIterator() override;

    void on_unreferenced() override;

    // The element after the one returned last, or the void value past the end.
    ScriptValue next();

    ScriptVector* vector() const noexcept { return vector_; }
    int32_t position() const noexcept { return position_; }
    // Called by the vector as it is destroyed.
    void detach() noexcept { vector_ = nullptr; }

private:
    ScriptVector* vector_;
    int32_t position_ = -1;
};

}  // namespace kst::script
