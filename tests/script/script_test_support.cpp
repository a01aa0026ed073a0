/*
 * Implements the helpers for the script tests: a class whose values call native functions, and
 * Probe, a bound object that records what happens to it. A test function lives in a pool entry,
 * and the payload of its value is the index of that entry. Probe exposes its methods by name
 * through register_members and reports the end of its life through a counter and a caller's flag.
 */
#include "script_test_support.h"

#include "script/script_errors.h"

namespace kst::script::testing {

// Only KSError is turned into text; any other exception passes through to the caller.
std::string error_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const KSError& error) {
        return error.what();
    }
    return "(no error)";
}

TestFunctionClass* TestFunctionClass::instance() {
    // Never deleted, so values that are released late, during program exit, still find their
    // class.
    static TestFunctionClass* const instance = new TestFunctionClass();
    return instance;
}

ScriptValue TestFunctionClass::make(Function function) {
    TestFunctionClass* cls = instance();
    const uint32_t slot = cls->pool_.allocate_slot();
    cls->pool_.entry(slot) = std::move(function);
    return ScriptValue(cls, slot);
}

ScriptValue TestFunctionClass::call(uint32_t payload, const ArgList& arguments) {
    // Works on a copy because the callback may release its own last value, which resets the pool
    // entry, or may make new functions while it runs.
    const Function function = pool_.entry(payload);
    return function(arguments);
}

CountingClass* CountingClass::instance() {
    static CountingClass* const instance = new CountingClass();
    return instance;
}

void Probe::register_members(IdIndex& table) {
    table.add_member("set_text", &Probe::set_text);
    table.add_member("get_text", &Probe::get_text);
    table.add_member("sum3", &Probe::sum3, ArgList{ClassNumber::make_value(1), ClassNumber::make_value(2)});
    table.add_member("truncate", &Probe::truncate);
    table.add_member("big", &Probe::big);
    table.add_member("has_text", &Probe::has_text);
    table.add_member("count_arguments", &Probe::count_arguments);
    table.add_member("self_or_null", &Probe::self_or_null);
    table.add_member("name_of", &Probe::name_of);
    table.add_member("as_name", &Probe::as_name);
    table.add_member("echo", &Probe::echo);
    table.add_member("fail", &Probe::fail);
    table.add_member("first_of_two", &Probe::first_of_two);
    table.add_member("five", &Probe::five);
    table.add_property("flag", &Probe::flag_value, &Probe::set_flag);
    table.add_property("text", &Probe::get_text, &Probe::set_text);
    table.add_indexed_property("slot_value", &Probe::slot_value, &Probe::set_slot_value, 7);
    table.add_member("callback_releasing_others", &Probe::callback_releasing_others);
}

Probe::~Probe() {
    // Detaches before anything else, so that values still naming this object already see it as
    // destroyed.
    detach_from_table();
    if (deleted != nullptr) *deleted = 1;
}

void Probe::on_unreferenced() {
    ++unreferenced;
    // Has to be the last step, since no member may be touched afterwards; the counter is raised
    // first for that reason.
    if (script_owned) delete this;
}

ScriptValue Probe::callback_releasing_others(const ArgList& arguments) {
    // Runs the callback, which may drop every other reference to this object; the object must survive.
    ScriptValue result = arguments.at(0).call({});
    // Writes to a member after the callback, so the caller must hold a reference for the whole
    // call or this would land in a deleted object.
    text = "still alive";
    return result;
}

}  // namespace kst::script::testing
