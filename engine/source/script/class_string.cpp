#include "script/class_string.h"

#include <stdexcept>

#include "script/builtin_classes.h"
#include "script/number_conversion.h"
#include "script/predefined_names.h"
#include "script/script_errors.h"

namespace kst::script {

ClassString::ClassString()
    : type_string_(id_type_string),
      size_(id_size),
      good_number_(id_good_number),
      substring_(id_substring),
      contains_("contains"),
      index_("index"),
      beginswith_("beginswith"),
      endswith_("endswith"),
      strip_("strip"),
      format_("format"),
      next_("next"),
      replace_("replace"),
      xor_("xor"),
      whiteout_("whiteout"),
      whitein_("whitein"),
      toupper_("toupper"),
      tolower_("tolower"),
      tohex_("tohex"),
      fromhex_("fromhex") {}

ClassString* ClassString::instance() {
    // Never destroyed: string values may be released by other objects' destructors at exit.
    static ClassString* const instance = new ClassString();
    return instance;
}

uint32_t ClassString::store(uint32_t kind, std::string text, idstring id) {
    const uint32_t slot = pool_.allocate_slot();
    Entry& entry = pool_.entry(slot);
    entry.kind = kind;
    entry.id = id;
    entry.text = std::move(text);
    entry.text.shrink_to_fit();
    return slot;
}

ScriptValue ClassString::make_value(const std::string& text) {
    ClassString* cls = instance();
    return ScriptValue(cls, cls->store(text_only, text, idstring()));
}

ScriptValue ClassString::make_value_from_id(idstring name) {
    ClassString* cls = instance();
    return ScriptValue(cls, cls->store(id_only, std::string(), name));
}

const std::string& ClassString::text_of(uint32_t payload) {
    Entry& entry = pool_.entry(payload);
    if (entry.kind == id_only) {
        entry.text = entry.id.str();
        entry.kind = text_and_id;
    }
    return entry.text;
}

void ClassString::add_ref(uint32_t payload) { pool_.add_ref(payload); }

void ClassString::release(uint32_t payload) {
    if (pool_.release(payload)) pool_.reset_entry(payload);
}

float ClassString::to_number(uint32_t payload) {
    const std::string& text = text_of(payload);
    const std::optional<float> number = string_text::scan_number(text);
    if (number) return *number;
    return text.empty() ? 0.0f : -1.0f;
}

std::string ClassString::to_string(uint32_t payload) { return text_of(payload); }

bool ClassString::to_bool(uint32_t payload) {
    const std::string& text = text_of(payload);
    return !(text.empty() || text == "false");
}

idstring ClassString::to_idstring(uint32_t payload) {
    Entry& entry = pool_.entry(payload);
    if (entry.kind == text_only) {
        const idstring id(entry.text);
        // Interning may not move the entry, but take it again for clarity.
        Entry& same = pool_.entry(payload);
        same.id = id;
        same.kind = text_and_id;
        return id;
    }
    return entry.id;
}

ScriptValue ClassString::call(uint32_t payload, const ArgList& arguments) {
    if (arguments.size() != 1 && arguments.size() != 2) return ScriptValue(this, payload);
    const std::u16string units = string_text::to_utf16_units(text_of(payload));
    const int32_t start = trunc_to_i32(arguments[0].to_number());
    if (start < 0) throw std::out_of_range("string position out of range");
    size_t count = std::u16string::npos;
    if (arguments.size() == 2) {
        const int32_t wanted = trunc_to_i32(arguments[1].to_number());
        if (wanted >= 0) count = static_cast<size_t>(wanted);
    }
    return make_value(string_text::from_utf16_units(units.substr(static_cast<size_t>(start), count)));
}

bool ClassString::is_method_name(idstring name) const {
    return name == substring_ || name == contains_ || name == index_ || name == beginswith_ || name == endswith_ ||
           name == strip_ || name == next_ || name == format_ || name == replace_ || name == xor_ ||
           name == whiteout_ || name == whitein_ || name == toupper_ || name == tolower_ || name == tohex_ ||
           name == fromhex_;
}

ScriptValue ClassString::get_member(uint32_t payload, idstring name, bool must_exist) {
    if (name == size_) {
        const std::u16string units = string_text::to_utf16_units(text_of(payload));
        return ClassNumber::make_value(static_cast<float>(units.size()));
    }
    if (name == good_number_) return ClassBoolean::make_value(string_text::scan_number(text_of(payload)).has_value());
    if (is_method_name(name)) return ClassIdMethod::make_value(ScriptValue(this, payload), name);
    return default_get_member(payload, name, must_exist);
}

ScriptValue ClassString::call_method(uint32_t payload, idstring method, const ArgList& arguments) {
    if (!is_method_name(method)) return ScriptClass::call_method(payload, method, arguments);
    // A copy: the methods make new strings, and a replacement callback may run any script code.
    const std::string text = text_of(payload);
    return run_method(text, method, arguments);
}

ScriptValue ClassString::add(uint32_t payload, ScriptValue right) {
    const std::string tail = right.to_string();
    // Read after the conversion, which may store strings and so move this one.
    const std::string& head = text_of(payload);
    if (head.size() > max_result_length() || tail.size() > max_result_length() - head.size()) {
        throw_error("String concatenation too long");
    }
    return make_value(head + tail);
}

ScriptValue ClassString::multiply(uint32_t payload, ScriptValue right) {
    const int32_t times = trunc_to_i32(right.to_number());
    const std::string text = text_of(payload);
    if (times <= 0 || text.empty()) return make_value(std::string());
    if (text.size() > max_result_length() / static_cast<size_t>(times)) {
        throw_error("String repetition too long");
    }
    std::string result;
    result.reserve(text.size() * static_cast<size_t>(times));
    for (int32_t i = 0; i < times; ++i) result += text;
    return make_value(result);
}

bool ClassString::less(uint32_t payload, ScriptValue other) {
    if (other.cls() == this) return text_of(payload) < text_of(other.payload());
    return class_precedes(this, other.cls());
}

std::string ClassString::type_name(uint32_t) { return "<string>"; }

}  // namespace kst::script
