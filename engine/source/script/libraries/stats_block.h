#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/id_index.h"
#include "script/idstring.h"
#include "script/library.h"
#include "script/script_value.h"
#include "utility/persistent_object.h"

namespace kst {

namespace script {
class ScriptList;
class ScriptMap;
class ScriptVector;
}  // namespace script

// A named block of named, typed values: numbers, texts, booleans, script objects and the list, vector and map
// containers. Blocks are defined in "sb_*.xml" files (StatsBlockRegistry); code that needs a block of its own
// takes a copy. Scripts see every value as a property of the block, next to nine block members.
//
// A block and all its copies share one member table record, which names every value by its index; each copy
// owns its values.
class StatsBlock : public PersistentObject, public script::LibraryHelper {
public:
    static constexpr uint32_t class_type_id = 0x185328D0;
    static constexpr uint32_t script_type_key = class_type_id;
    // The type named in argument checks; the class name that scripts read also carries the block's name.
    static constexpr const char* script_type_name = "<StatsBlock>";

    // Type numbers of the value classes, in definition-file order.
    enum ValueType : int32_t {
        NUMBER = 0,
        STRING = 1,
        BOOLEAN = 2,
        OBJECT = 3,
        LIST = 4,
        VECTOR = 5,
        MAP = 6
    };
    // What value_type_at answers for an index without a value.
    static constexpr int32_t no_value_type = 8;
    // Blocks with more values than this find names through the member table, smaller ones by scanning.
    static constexpr size_t scan_limit = 5;

    // One value. The base converts between the typed accessors and the script form through the conversions
    // of the script value classes; each value class overrides the accessors of its own type.
    class Value {
    public:
        explicit Value(script::idstring id) : id(id) {}
        Value(const Value&) = default;
        Value& operator=(const Value&) = delete;
        virtual ~Value();

        virtual int32_t type() const = 0;
        virtual void set_number(float number);
        virtual float get_number() const;
        virtual void set_bool(bool flag);
        virtual bool get_bool() const;
        virtual void set_string(const std::string& text);
        virtual std::string get_string() const;
        virtual void assign(const script::ScriptValue& value);
        virtual script::ScriptValue to_script_value() const;
        // The stored payload; null for classes that keep none a reader could use.
        virtual void* data();
        // A new value made by the class's copy constructor.
        virtual std::unique_ptr<Value> copy() const = 0;
        // Exchanges payloads with a value of the same class; never fails.
        virtual void swap_payload(Value& other) noexcept = 0;

        script::idstring id;
    };
    class NumberValue;
    class StringValue;
    class BoolValue;
    class ObjectValue;
    template <class Container, int32_t Type>
    class ContainerValue;
    using ListValue = ContainerValue<script::ScriptList, LIST>;
    using VectorValue = ContainerValue<script::ScriptVector, VECTOR>;
    using MapValue = ContainerValue<script::ScriptMap, MAP>;

    // The member table record that a block shares with its copies.
    struct SharedMembers {
        bool built = false;  // set once the table is filled; no value can be added from then on
        int32_t reference_count = 1;
        script::IdIndex members;
    };

    StatsBlock();
    StatsBlock(const StatsBlock& source);
    StatsBlock& operator=(const StatsBlock& source);
    ~StatsBlock() override;

    // RTTI and persistence: only the name is stored; a block takes no part in deep copies.
    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;

    // Script side.
    std::string class_name() const override;
    script::ScriptInterface* get_interface(uint32_t type_key) override;
    bool is_type(uint32_t type_key) const override;
    script::IdIndex* member_table() const override;
    void on_unreferenced() override;

    // Building: -1 once the member table is filled (or for an unknown type number), else the new value's index.
    int32_t add_value(script::idstring id, int32_t type);
    // Fills the shared member table once: one indexed property per value, then the nine block members.
    void register_members();

    // Access by index; an index without a value changes nothing and reads the stated default.
    int32_t value_count() const { return static_cast<int32_t>(values_.size()); }
    void set_number_at(int32_t index, float number);
    void set_number_at(int32_t index, int32_t number) { set_number_at(index, static_cast<float>(number)); }
    void set_bool_at(int32_t index, bool flag);
    void set_string_at(int32_t index, const std::string& text);
    void set_string_at(int32_t index, const char* text) { set_string_at(index, std::string(text)); }
    void assign_number_at(int32_t index, float number);
    void assign_bool_at(int32_t index, bool flag);
    void assign_string_at(int32_t index, const std::string& text);
    float get_number_at(int32_t index) const;        // -1 without a value
    bool get_bool_at(int32_t index) const;           // false
    std::string get_string_at(int32_t index) const;  // empty
    // The stored payload when the value has that type; null otherwise.
    float* number_ptr_at(int32_t index);
    bool* bool_ptr_at(int32_t index);
    std::string* string_ptr_at(int32_t index);
    script::idstring value_id_at(int32_t index) const;  // "error" without a value
    int32_t value_type_at(int32_t index) const;         // no_value_type without a value
    script::ScriptValue get_value(int index) const;     // the void value without a value
    // Does nothing while the block is write-protected.
    void set_value(int index, script::ScriptValue value);

    // Access by name; never converts between types. The pointers stay valid until the block is destroyed or
    // copy-assigned.
    int find_index(script::idstring id) const;
    float* find_number(script::idstring id);
    bool* find_bool(script::idstring id);
    std::string* find_string(script::idstring id);
    float get_number(script::idstring id) const;        // -1 unless a number value has the name
    bool get_bool(script::idstring id) const;           // false unless a boolean value has the name
    std::string get_string(script::idstring id) const;  // empty unless a text value has the name

    // Whole-block operations (also script members).
    // Takes the other block's values index by index, up to the first index whose type or name differs; does
    // nothing when the value counts differ. Short of memory it changes no value.
    void assign(const StatsBlock& other);
    // Same count, and at each index the same type, name and script value; block names are not compared.
    bool compare(const StatsBlock& other) const;
    // A copy owned by the caller.
    StatsBlock* make_new() const;
    bool write_protected() const { return write_protected_; }
    void set_write_protected(bool on) { write_protected_ = on; }
    // A new script-owned map from each value's name to its script form.
    script::ScriptMap* get_values_as_map() const;
    // set_value for every map key that names a value; null does nothing.
    void set_values_from_map(script::ScriptMap* map);

    // When set, the block deletes itself with its last script value.
    bool owned_by_script = false;

    const SharedMembers& shared_members() const { return *members_; }

private:
    const Value* value_at(int32_t index) const;
    Value* value_at(int32_t index);
    template <class V>
    V* typed_value(script::idstring id);
    template <class V>
    const V* typed_value(script::idstring id) const;
    // Copies of the source's values, by each value's copy constructor, in index order.
    static std::vector<std::unique_ptr<Value>> copied_values(const StatsBlock& source);
    // A new value of the type number with its initial payload; null for an unknown type number.
    static std::unique_ptr<Value> new_value(script::idstring id, int32_t type);
    void release_members();
    // What "make_new" gives scripts: a copy that goes with its last script value.
    StatsBlock* script_make_new() const;
    static void add_block_members(script::IdIndex& table);

    bool write_protected_ = false;
    SharedMembers* members_;
    std::vector<std::unique_ptr<Value>> values_;
};

}  // namespace kst
