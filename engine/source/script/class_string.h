#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "script/script_value.h"
#include "script/slot_pool.h"

namespace kst::script {

// Script strings: immutable texts in a reference-counted pool. An entry made from an interned name copies its
// text only when the text is first needed; an entry made from text interns it only when used as a name.
class ClassString final : public ScriptClass {
public:
    enum Kind : uint32_t {
        text_only = 0,
        id_only = 1,
        text_and_id = 2
    };

    struct Entry {
        uint32_t kind = text_and_id;
        std::string text;
        idstring id;
    };

    static ClassString* instance();
    static ScriptValue make_value(const std::string& text);
    static ScriptValue make_value_from_id(idstring name);
    static bool is_string(const ScriptValue& value) { return value.cls() == instance(); }

    // The text of a string value's payload (completing an entry made from a name).
    const std::string& text_of(uint32_t payload);

    void add_ref(uint32_t payload) override;
    void release(uint32_t payload) override;
    float to_number(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    idstring to_idstring(uint32_t payload) override;
    ScriptValue call_method(uint32_t payload, idstring method, const ArgList& arguments) override;
    ScriptValue call(uint32_t payload, const ArgList& arguments) override;
    ScriptValue get_member(uint32_t payload, idstring name, bool must_exist) override;
    ScriptValue add(uint32_t payload, ScriptValue right) override;
    ScriptValue multiply(uint32_t payload, ScriptValue right) override;
    bool less(uint32_t payload, ScriptValue other) override;
    std::string type_name(uint32_t payload) override;

    const ValuePool<Entry>& pool() const noexcept { return pool_; }

    // Longest text that concatenation, repetition, formatting, next, replacement, substrings, tohex and whiteout
    // may produce; beyond it they raise an error instead of exhausting memory.
    static constexpr size_t default_max_result_length = size_t(1) << 28;
    static size_t max_result_length() noexcept { return result_cap_; }

    // Sets the cap for the life of the scope (a test shows the cap with a small one), then restores it.
    class ResultCapScope {
    public:
        explicit ResultCapScope(size_t cap) noexcept : saved_(result_cap_) { result_cap_ = cap; }
        ~ResultCapScope() { result_cap_ = saved_; }
        ResultCapScope(const ResultCapScope&) = delete;
        ResultCapScope& operator=(const ResultCapScope&) = delete;

    private:
        size_t saved_;
    };

private:
    ClassString();

    uint32_t store(uint32_t kind, std::string text, idstring id);
    bool is_method_name(idstring name) const;
    ScriptValue run_method(const std::string& text, idstring method, const ArgList& arguments);
    ScriptValue replace(const std::string& text, const ArgList& arguments);

    static inline size_t result_cap_ = default_max_result_length;

    ValuePool<Entry> pool_;

    idstring type_string_, size_, good_number_;
    idstring substring_, contains_, index_, beginswith_, endswith_, strip_, format_, next_, replace_, xor_, whiteout_,
        whitein_, toupper_, tolower_, tohex_, fromhex_;
};

// Pure text algorithms of the string methods, reachable without values.
namespace string_text {

// The text as 16-bit units: one unit per UTF-8 sequence holding the low 16 bits of its code point, up to the
// first zero byte. Malformed sequences advance at least one byte and never read past the end.
std::u16string to_utf16_units(std::string_view text);
// Each unit encoded on its own as UTF-8 of one to three bytes, up to the first zero unit: the text of a
// substring. Raises "String substring too long" when that would pass the result cap.
std::string from_utf16_units(std::u16string_view units);

// A decimal number at the start of the text (leading white space skipped, trailing characters ignored).
std::optional<float> scan_number(std::string_view text);

// The alphanumeric successor; raises "String successor too long" when it would pass the result cap.
std::string next(std::string_view text);
std::string strip(std::string_view text);
std::string to_upper(std::string_view text);
std::string from_hex(std::string_view text);
// The text used as a format over the argument values; raises "String formatting error." on misuse and
// "String formatting too long" when the result would pass the result cap.
std::string format(std::string_view format_text, const ArgList& arguments);

}  // namespace string_text

}  // namespace kst::script
