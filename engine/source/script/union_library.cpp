/*
 * Joins several libraries into one that scripts can use as a value. Member lookups go through the
 * libraries in the order they were added, and the first that has the name answers. The script
 * value holds only a handle into a shared pool, so it may outlive the union and then behaves as an
 * empty, false value. A separate helper turns a '|'-separated list of words into indexes.
 */
#include "script/union_library.h"

#include "script/slot_pool.h"

namespace kst::script {

namespace {

// Live unions by handle; an entry is null once its union is destroyed and stays until no value names it.
SlotPool<UnionLibrary*>& union_handles() {
    // Allocated once and never deleted, so values released during static destruction still find
    // the pool.
    static SlotPool<UnionLibrary*>* const handles = new SlotPool<UnionLibrary*>();
    return *handles;
}

}  // namespace

class UnionLibrary::LibraryInstance final : public ScriptClass {
public:
    // Uses the base's default, which counts references, so copies of a value reach add_ref and
    // release below.
    constexpr LibraryInstance() noexcept = default;

    static UnionLibrary* owner(uint32_t payload) { return union_handles().entry(payload); }

    void add_ref(uint32_t payload) override { union_handles().add_ref(payload); }
    // The union holds a reference of its own until its destructor clears the entry, so a slot
    // freed here already holds null.
    void release(uint32_t payload) override { union_handles().release(payload); }
    float to_number(uint32_t payload) override { return owner(payload) != nullptr ? -1.0f : 0.0f; }
    std::string to_string(uint32_t payload) override {
        return owner(payload) != nullptr ? type_name(payload) : std::string();
    }
    bool to_bool(uint32_t payload) override { return owner(payload) != nullptr; }

    ScriptValue get_member(uint32_t payload, idstring name, bool must_exist) override {
        if (UnionLibrary* library = owner(payload)) {
            if (Library* found = library->owner_of(name)) return found->get_member(name);
        }
        return default_get_member(payload, name, must_exist);
    }

    std::string type_name(uint32_t) override { return "<union_library>"; }
};

namespace {

constinit UnionLibrary::LibraryInstance union_class;

}  // namespace

UnionLibrary::~UnionLibrary() {
    if (handle_ != -1) {
        SlotPool<UnionLibrary*>& handles = union_handles();
        // Cleared before the release, so values still held by scripts see null, not a dangling
        // pointer.
        handles.entry(static_cast<uint32_t>(handle_)) = nullptr;
        handles.release(static_cast<uint32_t>(handle_));
    }
}

// Stores the pointer without owning it; the library must outlive every lookup through this union.
void UnionLibrary::add(Library* library) { libraries_.push_back(library); }

Library* UnionLibrary::owner_of(idstring name) {
    for (Library* library : libraries_) {
        if (library->has_member(name)) return library;
    }
    return nullptr;
}

bool UnionLibrary::has_member(idstring name) { return owner_of(name) != nullptr; }

ScriptValue UnionLibrary::get_member(idstring name) {
    Library* found = owner_of(name);
    return found != nullptr ? found->get_member(name) : ScriptValue();
}

ScriptValue UnionLibrary::to_script_value() {
    if (handle_ == -1) {
        SlotPool<UnionLibrary*>& handles = union_handles();
        const uint32_t handle = handles.allocate_slot();
        handles.entry(handle) = this;
        // With the reference taken by the returned value, the count after the first call is 2.
        handles.add_ref(handle);  // the union's own reference, dropped when it is destroyed
        handle_ = static_cast<int32_t>(handle);
    }
    return ScriptValue(&union_class, static_cast<uint32_t>(handle_));
}

// Appends the index of the first name that each word starts with; unknown words are skipped and
// repeats are kept. With the names "left" and "top", "left | top" appends 0 and 1.
void parse_word_set(const std::string& text, const idstring* names, int32_t count, std::vector<int32_t>& out) {
    size_t position = 0;
    for (;;) {
        const size_t separator = text.find('|', position);
        if (position >= text.size()) return;
        while (position < text.size() && text[position] == ' ') ++position;
        if (position >= text.size()) return;
        for (int32_t i = 0; i < count; ++i) {
            const std::string& name = names[i].str();
            if (text.size() - position >= name.size() && text.compare(position, name.size(), name) == 0) {
                out.push_back(i);
                break;
            }
        }
        if (separator == std::string::npos) return;
        position = separator + 1;
    }
}

}  // namespace kst::script
