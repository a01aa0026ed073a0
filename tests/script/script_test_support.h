#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "script/builtin_classes.h"
#include "script/class_string.h"
#include "script/member_binding.h"
#include "script/script_value.h"
#include "script/slot_pool.h"

namespace kst::script::testing {

using Function = std::function<ScriptValue(const ArgList&)>;

inline ScriptValue num(float value) { return ClassNumber::make_value(value); }
inline ScriptValue str(const std::string& text) { return ClassString::make_value(text); }
inline ScriptValue boolean(bool value) { return ClassBoolean::make_value(value); }

// The message of the script error that the action raises, "(no error)" when it raises none.
std::string error_text(const std::function<void()>& action);

// A callable value standing in for script functions: the payload is a slot in a pool of native functions.
class TestFunctionClass final : public ScriptClass {
public:
    static TestFunctionClass* instance();
    static ScriptValue make(Function function);

    void add_ref(uint32_t payload) override { pool_.add_ref(payload); }
    void release(uint32_t payload) override {
        if (pool_.release(payload)) pool_.reset_entry(payload);
    }
    bool to_bool(uint32_t) override { return true; }
    ScriptValue call(uint32_t payload, const ArgList& arguments) override;
    std::string type_name(uint32_t) override { return "<function>"; }

private:
    TestFunctionClass() = default;
    SlotPool<Function> pool_;
};

// A value class that counts its references per payload, to check that operations balance them.
class CountingClass final : public ScriptClass {
public:
    static CountingClass* instance();

    void add_ref(uint32_t payload) override { ++counts[payload % 16]; }
    void release(uint32_t payload) override { --counts[payload % 16]; }
    std::string type_name(uint32_t) override { return "<counted>"; }

    int32_t counts[16] = {};

private:
    CountingClass() = default;
};

// A native object for the object table and binding tests. Counts on_unreferenced calls; deletes itself there
// when script_owned is set.
class Probe : public ScriptBound<Probe> {
public:
    static constexpr uint32_t script_type_key = 0x7E570001u;
    static constexpr const char* script_type_name = "<Probe>";
    static constexpr const char* script_signature_name = "Probe";
    static void register_members(IdIndex& table);

    explicit Probe(bool owned = false, int* deleted_flag = nullptr) : script_owned(owned), deleted(deleted_flag) {}
    ~Probe() override;

    void on_unreferenced() override;

    // Members bound in the table.
    void set_text(const std::string& value) { text = value; }
    std::string get_text() const { return text; }
    float sum3(float a, float b, float c) { return a * 100 + b * 10 + c; }
    int truncate(int value) { return value; }
    unsigned int big() const { return 4294967295u; }
    bool has_text() const { return !text.empty(); }
    int count_arguments(const ArgList& arguments) { return static_cast<int>(arguments.size()); }
    Probe* self_or_null(Probe* other) { return other; }
    std::string name_of(const Probe& other) { return other.text; }
    idstring as_name(idstring name) { return name; }
    ScriptValue echo(ScriptValue value) { return value; }
    void fail() { throw KSError("member failed"); }
    int first_of_two(int a) { return a; }
    float five(float a, float b, float c, float d, float e) { return a + b + c + d + e; }
    bool flag_value() const { return flag; }
    void set_flag(bool value) { flag = value; }
    float slot_value(int id) const { return static_cast<float>(id * 2); }
    void set_slot_value(int id, float value) { last_indexed = {id, value}; }
    ScriptValue callback_releasing_others(const ArgList& arguments);

    std::string text;
    bool flag = false;
    std::pair<int, float> last_indexed{0, 0.0f};
    int unreferenced = 0;
    bool script_owned;
    int* deleted;
};

// A second bound class, so that type checks have something to reject.
class OtherProbe : public ScriptBound<OtherProbe> {
public:
    static constexpr uint32_t script_type_key = 0x7E570002u;
    static constexpr const char* script_type_name = "<OtherProbe>";
    static void register_members(IdIndex&) {}
};

}  // namespace kst::script::testing
