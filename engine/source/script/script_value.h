#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/idstring.h"

namespace kst::script {

class ScriptValue;
class LibraryHelper;

using ArgList = std::vector<ScriptValue>;

// The interface of value classes. A class object carries no per-value state: every operation receives the
// value's payload first. Class objects live for the whole run and are never deleted through this interface.
// Operands passed by value belong to the callee and are released when the operation returns or throws.
class ScriptClass {
public:
    constexpr ScriptClass() noexcept = default;
    ScriptClass(const ScriptClass&) = delete;
    ScriptClass& operator=(const ScriptClass&) = delete;

    virtual void add_ref(uint32_t payload);                                                        // 0
    virtual void release(uint32_t payload);                                                        // 1
    virtual float to_number(uint32_t payload);                                                     // 2
    virtual std::string to_string(uint32_t payload);                                               // 3
    virtual bool to_bool(uint32_t payload);                                                        // 4
    virtual idstring to_idstring(uint32_t payload);                                                // 5
    virtual void assign(uint32_t payload, ScriptValue value);                                      // 6
    virtual ScriptValue call_method(uint32_t payload, idstring method, const ArgList& arguments);  // 7
    virtual ScriptValue call(uint32_t payload, const ArgList& arguments);                          // 8
    virtual ScriptValue get_tag(uint32_t payload);                                                 // 9
    virtual void set_tag(uint32_t payload, ScriptValue value);                                     // 10
    virtual ScriptValue get_member(uint32_t payload, idstring name, bool must_exist);              // 11
    virtual bool has_member(uint32_t payload, idstring name);                                      // 12
    virtual ScriptValue add(uint32_t payload, ScriptValue right);                                  // 13
    virtual ScriptValue subtract(uint32_t payload, ScriptValue right);                             // 14
    virtual ScriptValue multiply(uint32_t payload, ScriptValue right);                             // 15
    virtual ScriptValue divide(uint32_t payload, ScriptValue right);                               // 16
    virtual ScriptValue modulo(uint32_t payload, ScriptValue right);                               // 17
    virtual bool less(uint32_t payload, ScriptValue other);                                        // 18
    virtual std::string type_name(uint32_t payload);                                               // 19
    virtual ScriptValue deref(uint32_t payload);                                                   // 20
    virtual void* get_interface(uint32_t payload, uint32_t type_key);                              // 21
    // Hook for values that hold references to other values; clears them.
    virtual void drop_references(uint32_t payload);  // 22

    [[noreturn]] static void throw_error(const std::string& message);

    // False for classes whose add_ref and release do nothing (void, numbers, booleans): their values are copied
    // and dropped without calling either, which keeps the interpreter's hot paths free of those calls.
    bool counts_references() const noexcept { return counts_references_; }

    // The fixed order between class objects that the default ordering of values of different classes uses.
    static bool class_precedes(const ScriptClass* a, const ScriptClass* b) noexcept;

protected:
    explicit constexpr ScriptClass(bool counts_references) noexcept : counts_references_(counts_references) {}
    ~ScriptClass() = default;

    // The default member lookup: "type_string" gives the type name; otherwise a MemberNotFoundError when the
    // member must exist, else the void value. Classes with members of their own fall back to it.
    ScriptValue default_get_member(uint32_t payload, idstring name, bool must_exist);

private:
    ScriptValue operator_error(uint32_t payload, const char* op, const ScriptValue& right);

    bool counts_references_ = true;
};

// The class of the void value: every default.
class VoidClass final : public ScriptClass {
public:
    constexpr VoidClass() noexcept : ScriptClass(false) {}
};

// Constant-initialised, so the void value is usable from any static initialiser, and never destroyed.
extern constinit VoidClass void_class;

// The universal script value: a class and a 32-bit payload that only the class interprets. A value owns one
// reference to its payload. Compare values through their operations, never by their bytes.
class ScriptValue {
public:
    ScriptValue() noexcept : cls_(&void_class), payload_(0) {}
    // Takes a new reference to the payload.
    ScriptValue(ScriptClass* cls, uint32_t payload) : cls_(cls), payload_(payload) { add_ref(); }
    ScriptValue(const ScriptValue& other) : cls_(other.cls_), payload_(other.payload_) { add_ref(); }
    ScriptValue(ScriptValue&& other) noexcept : cls_(other.cls_), payload_(other.payload_) {
        other.cls_ = &void_class;
        other.payload_ = 0;
    }
    ~ScriptValue() { release(cls_, payload_); }

    // The new value is taken and stored before the old one is released: the release may run code that
    // destroys whatever holds this value, so nothing touches this object afterwards.
    ScriptValue& operator=(const ScriptValue& other) {
        ScriptClass* old_cls = cls_;
        const uint32_t old_payload = payload_;
        other.add_ref();
        cls_ = other.cls_;
        payload_ = other.payload_;
        release(old_cls, old_payload);
        return *this;
    }
    ScriptValue& operator=(ScriptValue&& other) noexcept {
        if (this == &other) return *this;
        ScriptClass* old_cls = cls_;
        const uint32_t old_payload = payload_;
        cls_ = other.cls_;
        payload_ = other.payload_;
        other.cls_ = &void_class;
        other.payload_ = 0;
        release(old_cls, old_payload);
        return *this;
    }

    ScriptClass* cls() const noexcept { return cls_; }
    uint32_t payload() const noexcept { return payload_; }
    // Gives the value's reference to another class that counts references to the same payloads in the same
    // place (a native object and its bound members), without counting.
    void hand_over_to(ScriptClass* cls) noexcept { cls_ = cls; }
    bool is_void() const noexcept { return cls_ == &void_class; }

    float to_number() const { return cls_->to_number(payload_); }
    std::string to_string() const { return cls_->to_string(payload_); }
    bool to_bool() const { return cls_->to_bool(payload_); }
    idstring to_idstring() const { return cls_->to_idstring(payload_); }
    std::string type_name() const { return cls_->type_name(payload_); }

    void assign(const ScriptValue& value) const { cls_->assign(payload_, value); }
    ScriptValue call(const ArgList& arguments) const;
    ScriptValue call_method(idstring method, const ArgList& arguments) const;
    ScriptValue get_tag() const;
    void set_tag(const ScriptValue& value) const { cls_->set_tag(payload_, value); }
    // "extension" gives the tag proxy and "member" the member proxy, for values of every class.
    ScriptValue get_member(idstring name, bool must_exist) const;
    bool has_member(idstring name) const { return cls_->has_member(payload_, name); }
    ScriptValue deref() const;
    void* get_interface(uint32_t type_key) const { return cls_->get_interface(payload_, type_key); }

    ScriptValue add(const ScriptValue& right) const;
    ScriptValue subtract(const ScriptValue& right) const;
    ScriptValue multiply(const ScriptValue& right) const;
    ScriptValue divide(const ScriptValue& right) const;
    ScriptValue modulo(const ScriptValue& right) const;

    bool less(const ScriptValue& other) const { return cls_->less(payload_, other); }
    // A boolean value: same class and payload, or neither orders before the other.
    ScriptValue equals(const ScriptValue& other) const;
    bool equal_to(const ScriptValue& other) const;

    friend bool operator<(const ScriptValue& a, const ScriptValue& b) { return a.less(b); }

    // The void value for null, else the object's value (registering the object on first use).
    static ScriptValue from_object(LibraryHelper* object);
    static ScriptValue make_member_proxy(const ScriptValue& value);
    static ScriptValue make_tag_proxy(const ScriptValue& value);

private:
    void add_ref() const {
        if (cls_->counts_references()) cls_->add_ref(payload_);
    }
    static void release(ScriptClass* cls, uint32_t payload) {
        if (cls->counts_references()) cls->release(payload);
    }

    ScriptClass* cls_;
    uint32_t payload_;
};

static_assert(sizeof(ScriptValue) == 16, "a class pointer and a 32-bit payload");

ScriptValue make_number_value(float value);
ScriptValue make_boolean_value(bool value);
ScriptValue make_string_value(const std::string& text);
ScriptValue make_idstring_value(idstring name);

// Conversions between native values and script values. The script object model provides them for script
// values; other libraries add explicit specialisations for their own value types (vectors, rotations, ...),
// which the member bindings then use.
template <class T>
ScriptValue make_value(const T& value);
template <class T>
T value_cast(const ScriptValue& value);

template <>
inline ScriptValue make_value<ScriptValue>(const ScriptValue& value) {
    return value;
}
template <>
inline ScriptValue value_cast<ScriptValue>(const ScriptValue& value) {
    return value;
}

}  // namespace kst::script
