/*
 * Implements script classes and the three kinds of value that expose them: factories, instances
 * and bound methods. Calling a factory allocates an instance slot in the class, binds its methods
 * and returns an instance value; looking up a member searches the instance and then whatever its
 * super member yields; calling a bound method runs its body with that instance as the current one.
 * Instance slots are counted through the values that name them, except that the method stored in
 * the instance itself does not count. Class pointers in the handle tables are valid only while the
 * program exists, so its handle is checked before they are followed.
 */
#include "script/vm/scripted_class.h"

#include <functional>
#include <utility>

#include "script/predefined_names.h"
#include "script/release_queue.h"
#include "script/script_errors.h"

namespace kst::script {

namespace {

constinit ScriptVM::ScriptedClassFactory factory_class;
constinit ScriptVM::ClassInstance instance_class;
constinit ScriptVM::ClassMethod method_class;

// The members of a freed or cleared instance, taken out of its storage before any of them goes.
void release_members(std::vector<ScriptValue>&& members) {
    std::vector<ScriptValue> taken = std::move(members);
    release_in_turn(taken);
}

// Nesting of inherited lookups through "super"; a class that reaches itself would otherwise recurse without end.
uint32_t super_depth = 0;

class SuperDepthGuard {
public:
    SuperDepthGuard() {
        // Checked before counting: when a constructor throws, its destructor does not run, so the
        // count must still be unchanged at that point.
        if (super_depth >= ScriptVM::ClassInstance::super_depth_limit) {
            throw KSError("Script error: super chain too deep");
        }
        ++super_depth;
    }
    SuperDepthGuard(const SuperDepthGuard&) = delete;
    SuperDepthGuard& operator=(const SuperDepthGuard&) = delete;
    ~SuperDepthGuard() { --super_depth; }
};

}  // namespace

// ---- class data

ScriptVM::ScriptedClassBase::ScriptedClassBase(ScriptVM& program, std::string name)
    : program_(&program), name_(std::move(name)) {}

ScriptVM::ScriptedClassBase::~ScriptedClassBase() {
    // Freed slots hold empty arrays, so every array can go.
    for (uint32_t slot = 0; slot < storage_.size(); ++slot) release_members(std::move(storage_.entry(slot).members));
}

// Puts the same number of void values in place of the old ones, so member numbers stay valid for a
// method still running on the instance. The slot and its count are not touched, but the stored
// methods go along with the data.
void ScriptVM::ScriptedClassBase::clear_instance(uint32_t index) {
    std::vector<ScriptValue>& members = storage_.entry(index).members;
    std::vector<ScriptValue> old(members.size());
    members.swap(old);
    release_members(std::move(old));
}

void ScriptVM::ScriptedClassBase::add_member(idstring name) {
    member_index_.add(name, member_count());
    member_kinds_.push_back(data_member);
}

// method_offsets_ has one entry per method, not per member, in declaration order. new_instance
// relies on that order, so the kind and the offset must be added together.
void ScriptVM::ScriptedClassBase::add_method(uint32_t code_offset, idstring name) {
    member_index_.add(name, member_count());
    member_kinds_.push_back(method_member);
    method_offsets_.push_back(code_offset);
}

int32_t ScriptVM::ScriptedClassBase::find_member(idstring name) const {
    const int32_t at = member_index_.find(name);
    return at < 0 ? -1 : static_cast<int32_t>(member_index_.at(at).value);
}

ScriptValue ScriptVM::ScriptedClassBase::new_instance() {
    const uint32_t index = storage_.allocate_slot();
    std::vector<ScriptValue>& members = storage_.entry(index).members;
    members.clear();
    // The slot may have served an earlier instance; clearing and resizing makes every member void.
    members.resize(member_count());
    // Made before the methods, so the slot is counted while they are bound and is released again
    // if binding one throws.
    ScriptValue value = ClassInstance::make_value(this, index);
    // Counts methods only. With the kinds data, method, data, method, members 1 and 3 take offsets
    // 0 and 1 of method_offsets_.
    size_t method = 0;
    for (uint32_t number = 0; number < member_count(); ++number) {
        if (member_kinds_[number] != method_member) continue;
        // The member's reference is the method's first, which does not hold the instance.
        storage_.entry(index).members[number] = ClassMethod::make_value(this, index, method_offsets_[method++]);
    }
    return value;
}

// Makes a new handle each time. It compares equal to other handles of the same instance but has a
// tag of its own.
ScriptValue ScriptVM::ScriptedClassBase::this_value() { return ClassInstance::make_value(this, current_instance); }

ScriptValue ScriptVM::ScriptedClassBase::factory_value() {
    return ScriptValue(ScriptedClassFactory::instance(), program_->make_handle(0, this));
}

void ScriptVM::ScriptedClassBase::release_instance(uint32_t index) {
    if (!storage_.release(index)) return;
    Instance& freed = storage_.entry(index);
    // Raised before the members go, so a bound method among them, or one still held elsewhere,
    // finds its instance gone and does not count down a slot that is free or already taken by a
    // new instance.
    ++freed.generation;
    release_members(std::move(freed.members));
    freed.members.clear();
}

// The generation tells a reused slot from the old one: a method bound in slot 4 at generation 2 is
// dead once the slot is freed, and stays dead when a new instance takes slot 4 at generation 3.
bool ScriptVM::ScriptedClassBase::instance_alive(uint32_t index, uint32_t generation) const {
    return index < storage_.size() && storage_.entry(index).generation == generation && storage_.count(index) > 0;
}

// Checks bounds rather than life, but a freed slot has no members, so it fails the second check.
// The result refers into the instance's own array: don't keep it across code that may clear or
// free the instance.
ScriptValue& ScriptVM::ScriptedClassBase::member(uint32_t index, uint32_t number) {
    if (index >= storage_.size()) throw KSError("Script error: no such object of class " + name_);
    std::vector<ScriptValue>& members = storage_.entry(index).members;
    if (number >= members.size()) throw KSError("Script error: no member " + std::to_string(number) + " in " + name_);
    return members[number];
}

ScriptValue ScriptVM::ScriptedClassBase::call_in_context(uint32_t index, uint32_t code_offset,
                                                         const ArgList& arguments) {
    // Being a local object, it restores the context on errors as well as on return. If a method of
    // instance 3 calls one of instance 5 in the same class, 3 is saved, 5 becomes current, and 3
    // comes back afterwards.
    class Context {
    public:
        Context(ScriptedClassBase& cls, uint32_t index)
            : cls_(cls),
              index_(index),
              saved_instance_(cls.current_instance),
              saved_class_(cls.program_->current_class()) {
            // The instance stays while its method runs, whatever the method does to the values naming it.
            cls.add_instance_ref(index);
            cls.current_instance = index;
            cls.program_->set_current_class(&cls);
        }
        Context(const Context&) = delete;
        Context& operator=(const Context&) = delete;
        ~Context() {
            // The caller's context is back before the release, which may free the instance and run
            // the release of its members.
            cls_.current_instance = saved_instance_;
            cls_.program_->set_current_class(saved_class_);
            cls_.release_instance(index_);
        }

    private:
        ScriptedClassBase& cls_;
        uint32_t index_;
        uint32_t saved_instance_;
        ScriptedClassBase* saved_class_;
    };
    Context context(*this, index);
    // The result is built before the context is destroyed, so a method that returns its own object
    // already holds it when the context lets go.
    return program_->call_body(code_offset, arguments);
}

// ---- class values

ScriptVM::ScriptedClassFactory* ScriptVM::ScriptedClassFactory::instance() noexcept { return &factory_class; }

// Classes take no constructor arguments: they are ignored.
ScriptValue ScriptVM::ScriptedClassFactory::call(uint32_t payload, const ArgList&) {
    const ProgramEntry& entry = program_handles().entry(payload);
    if (entry.program == nullptr) throw KSError("Program containing class doesnt exist");
    // Runs no script code: data members start void and only the methods are filled in.
    return entry.cls->new_instance();
}

std::string ScriptVM::ScriptedClassFactory::type_name(uint32_t) { return "<class factory>"; }

// ---- instances

ScriptVM::ClassInstance* ScriptVM::ClassInstance::instance() noexcept { return &instance_class; }

// Allocated once and never freed, so instance values released during process exit still find the
// table.
ScriptVM::ClassInstance::HandleTable& ScriptVM::ClassInstance::handles() {
    static HandleTable* const table = new HandleTable();
    return *table;
}

// Each call makes a separate handle, even for an instance that already has one. The program handle
// is stored beside the class pointer so that life can be tested without touching the class.
ScriptValue ScriptVM::ClassInstance::make_value(ScriptedClassBase* cls, uint32_t index) {
    HandleTable& table = handles();
    const uint32_t handle = table.allocate_slot();
    Entry& entry = table.entry(handle);
    entry.cls = cls;
    entry.index = index;
    entry.program_handle = cls->program().own_handle();
    entry.tag = ScriptValue();
    return ScriptValue(&instance_class, handle);
}

// Must be asked before entry.cls is followed, since the program owns the class and takes it along
// when destroyed.
bool ScriptVM::ClassInstance::alive(const Entry& entry) { return program_of(entry.program_handle) != nullptr; }

const ScriptVM::ClassInstance::Entry& ScriptVM::ClassInstance::live_entry(uint32_t payload) {
    const Entry& entry = handles().entry(payload);
    if (!alive(entry)) throw KSError("Program containing class has been destroyed");
    return entry;
}

// Each reference counts three times: on this handle, on the instance and on the program handle.
// release undoes all three, skipping the instance once the program is gone.
void ScriptVM::ClassInstance::add_ref(uint32_t payload) {
    HandleTable& table = handles();
    const Entry& entry = table.entry(payload);
    table.add_ref(payload);
    if (alive(entry)) entry.cls->add_instance_ref(entry.index);
    add_program_handle_ref(entry.program_handle);
}

void ScriptVM::ClassInstance::release(uint32_t payload) {
    HandleTable& table = handles();
    const Entry& entry = table.entry(payload);
    // The handle's own reference goes last, so the slot stays taken and its entry readable while
    // the instance and its members are released.
    if (alive(entry)) entry.cls->release_instance(entry.index);
    release_program_handle(entry.program_handle);
    // A freed handle lets its tag go at once rather than when the slot is reused; through the release queue,
    // for a tag may hold an instance whose tag holds another, as deep as a script made the chain.
    if (table.release(payload)) {
        queue_release(table.entry(payload).tag);
        table.reset_entry(payload);
        release_queued();
    }
}

float ScriptVM::ClassInstance::to_number(uint32_t payload) { return alive(handles().entry(payload)) ? -1.0f : 0.0f; }

std::string ScriptVM::ClassInstance::to_string(uint32_t payload) {
    return alive(handles().entry(payload)) ? type_name(payload) : std::string();
}

bool ScriptVM::ClassInstance::to_bool(uint32_t payload) { return alive(handles().entry(payload)); }

// The tag belongs to the handle, not to the instance: copies of a value share it, a handle made
// separately for the same instance does not.
ScriptValue ScriptVM::ClassInstance::get_tag(uint32_t payload) { return handles().entry(payload).tag; }

void ScriptVM::ClassInstance::set_tag(uint32_t payload, ScriptValue value) {
    handles().entry(payload).tag = std::move(value);
}

// Gives void both when the class has no super member and when that member is false, so callers
// need one test. It follows the class pointer without a check; get_member and has_member go
// through live_entry first.
ScriptValue ScriptVM::ClassInstance::super_object(uint32_t payload) {
    const Entry& entry = handles().entry(payload);
    const int32_t super_number = entry.cls->find_member(id_super);
    if (super_number < 0) return ScriptValue();
    ScriptValue parent = entry.cls->member(entry.index, static_cast<uint32_t>(super_number));
    if (!parent.to_bool()) return ScriptValue();
    return parent;
}

ScriptValue ScriptVM::ClassInstance::get_member(uint32_t payload, idstring name, bool must_exist) {
    const Entry& entry = live_entry(payload);
    const int32_t number = entry.cls->find_member(name);
    if (number >= 0) return entry.cls->member(entry.index, static_cast<uint32_t>(number));
    // A class without a super member of its own has no parent to search, so this name ends here.
    if (name == id_super) return default_get_member(payload, name, must_exist);
    const ScriptValue parent = super_object(payload);
    if (parent.is_void()) return default_get_member(payload, name, must_exist);
    SuperDepthGuard depth;
    // What super holds is called to get the object to inherit from. If it is a class factory,
    // every inherited lookup gets a fresh instance.
    const ScriptValue inherited_from = parent.call(ArgList());
    // Inside the depth guard, as the parent may in turn ask its own super. A method found on a
    // fresh instance is copied out of its member, and that second reference keeps the instance
    // after inherited_from goes.
    return inherited_from.get_member(name, must_exist);
}

// Searches as get_member does, including the call of the parent, so merely asking for a name can
// run script code.
bool ScriptVM::ClassInstance::has_member(uint32_t payload, idstring name) {
    const Entry& entry = live_entry(payload);
    if (entry.cls->find_member(name) >= 0) return true;
    if (name == id_super) return false;
    const ScriptValue parent = super_object(payload);
    if (parent.is_void()) return false;
    SuperDepthGuard depth;
    const ScriptValue inherited_from = parent.call(ArgList());
    return inherited_from.has_member(name);
}

// Two handles of one instance are equal; otherwise by program handle, class and instance index.
bool ScriptVM::ClassInstance::less(uint32_t payload, ScriptValue other) {
    if (other.cls() != this) return ScriptClass::less(payload, other);
    const Entry& a = handles().entry(payload);
    const Entry& b = handles().entry(other.payload());
    if (a.program_handle != b.program_handle) {
        // Compared as signed numbers: 0x80000000 ranks below 0. That still gives one consistent
        // order.
        return static_cast<int32_t>(a.program_handle) < static_cast<int32_t>(b.program_handle);
    }
    // std::less orders pointers to unrelated objects, which the plain operator does not promise.
    if (a.cls != b.cls) return std::less<const ScriptedClassBase*>()(a.cls, b.cls);
    return static_cast<int32_t>(a.index) < static_cast<int32_t>(b.index);
}

std::string ScriptVM::ClassInstance::type_name(uint32_t payload) {
    const Entry& entry = handles().entry(payload);
    return alive(entry) ? "<" + entry.cls->name() + ">" : "<destroyed object>";
}

// Breaks rings: two instances that hold each other as members keep both counts above zero until
// one of them is emptied.
void ScriptVM::ClassInstance::drop_references(uint32_t payload) {
    const Entry& entry = handles().entry(payload);
    if (alive(entry)) entry.cls->clear_instance(entry.index);
}

// ---- bound methods

ScriptVM::ClassMethod* ScriptVM::ClassMethod::instance() noexcept { return &method_class; }

ScriptVM::ClassMethod::HandleTable& ScriptVM::ClassMethod::handles() {
    static HandleTable* const table = new HandleTable();
    return *table;
}

ScriptValue ScriptVM::ClassMethod::make_value(ScriptedClassBase* cls, uint32_t index, uint32_t code_offset) {
    HandleTable& table = handles();
    const uint32_t handle = table.allocate_slot();
    // The generation is recorded now, so the method can later tell its own instance from a
    // successor in the same slot.
    table.entry(handle) = Entry{cls, index, cls->program().own_handle(), code_offset, cls->generation(index)};
    return ScriptValue(&method_class, handle);
}

bool ScriptVM::ClassMethod::program_alive(const Entry& entry) { return program_of(entry.program_handle) != nullptr; }

bool ScriptVM::ClassMethod::instance_alive(const Entry& entry) {
    return program_alive(entry) && entry.cls->instance_alive(entry.index, entry.generation);
}

// The first reference is the instance's own member. If it counted, the instance would hold itself
// and never be freed. Reading the method out of the member makes the count 2 and adds one to the
// instance.
void ScriptVM::ClassMethod::add_ref(uint32_t payload) {
    HandleTable& table = handles();
    const Entry& entry = table.entry(payload);
    add_program_handle_ref(entry.program_handle);
    table.add_ref(payload);
    if (table.count(payload) >= 2 && instance_alive(entry)) entry.cls->add_instance_ref(entry.index);
}

void ScriptVM::ClassMethod::release(uint32_t payload) {
    HandleTable& table = handles();
    // Copied, because the slot may be freed below, either directly or when the instance goes and
    // its member drops the last reference to this method.
    const Entry entry = table.entry(payload);
    // Going from 2 to 1 lets go of the instance; going from 1 to 0 does not, as that reference
    // never held it. Only the number counts: if the member goes first, the value left over no
    // longer holds the instance.
    if (!table.release(payload) && instance_alive(entry)) entry.cls->release_instance(entry.index);
    release_program_handle(entry.program_handle);
}

// This and the other conversions ask only about the program. A method whose instance is gone still
// reads as -1 and true, though calling it is an error.
float ScriptVM::ClassMethod::to_number(uint32_t payload) {
    return program_alive(handles().entry(payload)) ? -1.0f : 0.0f;
}

std::string ScriptVM::ClassMethod::to_string(uint32_t payload) {
    return program_alive(handles().entry(payload)) ? type_name(payload) : std::string();
}

bool ScriptVM::ClassMethod::to_bool(uint32_t payload) { return program_alive(handles().entry(payload)); }

ScriptValue ScriptVM::ClassMethod::call(uint32_t payload, const ArgList& arguments) {
    // Copied, since the body may release the value through which it was called. The instance
    // itself is held by call_in_context.
    const Entry entry = handles().entry(payload);
    if (!program_alive(entry)) throw KSError("Program containing method has been destroyed");
    // Only possible once the instance's own member let go of the method first.
    if (!instance_alive(entry)) throw KSError("Object already destroyed");
    return entry.cls->call_in_context(entry.index, entry.code_offset, arguments);
}

std::string ScriptVM::ClassMethod::type_name(uint32_t payload) {
    const Entry& entry = handles().entry(payload);
    return program_alive(entry) ? "<" + entry.cls->name() + " method>" : "<destroyed object method>";
}

}  // namespace kst::script
