#include "script/libraries/stats_block.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "script/builtin_classes.h"
#include "script/class_string.h"
#include "script/containers/script_list.h"
#include "script/containers/script_map.h"
#include "script/containers/script_vector.h"
#include "script/member_binding.h"

namespace kst {

using script::ScriptValue;

// ---- values

StatsBlock::Value::~Value() = default;

void StatsBlock::Value::set_number(float number) { assign(script::ClassNumber::make_value(number)); }

float StatsBlock::Value::get_number() const { return to_script_value().to_number(); }

void StatsBlock::Value::set_bool(bool flag) { assign(script::ClassBoolean::make_value(flag)); }

bool StatsBlock::Value::get_bool() const { return to_script_value().to_bool(); }

void StatsBlock::Value::set_string(const std::string& text) { assign(script::ClassString::make_value(text)); }

std::string StatsBlock::Value::get_string() const { return to_script_value().to_string(); }

void StatsBlock::Value::assign(const ScriptValue&) {}

ScriptValue StatsBlock::Value::to_script_value() const { return ScriptValue(); }

void* StatsBlock::Value::data() { return nullptr; }

class StatsBlock::NumberValue final : public Value {
public:
    static constexpr int32_t type_number = NUMBER;
    using Value::Value;
    int32_t type() const override { return type_number; }
    void set_number(float number) override { number_ = number; }
    float get_number() const override { return number_; }
    void assign(const ScriptValue& value) override { number_ = value.to_number(); }
    ScriptValue to_script_value() const override { return script::ClassNumber::make_value(number_); }
    void* data() override { return &number_; }
    std::unique_ptr<Value> copy() const override { return std::make_unique<NumberValue>(*this); }
    void swap_payload(Value& other) noexcept override { std::swap(number_, static_cast<NumberValue&>(other).number_); }

private:
    float number_ = 0.0f;
};

class StatsBlock::StringValue final : public Value {
public:
    static constexpr int32_t type_number = STRING;
    using Value::Value;
    int32_t type() const override { return type_number; }
    void set_string(const std::string& text) override { text_ = text; }
    std::string get_string() const override { return text_; }
    void assign(const ScriptValue& value) override { text_ = value.to_string(); }
    ScriptValue to_script_value() const override { return script::ClassString::make_value(text_); }
    void* data() override { return &text_; }
    std::unique_ptr<Value> copy() const override { return std::make_unique<StringValue>(*this); }
    void swap_payload(Value& other) noexcept override { std::swap(text_, static_cast<StringValue&>(other).text_); }

private:
    std::string text_;
};

class StatsBlock::BoolValue final : public Value {
public:
    static constexpr int32_t type_number = BOOLEAN;
    using Value::Value;
    int32_t type() const override { return type_number; }
    void set_bool(bool flag) override { flag_ = flag; }
    bool get_bool() const override { return flag_; }
    void assign(const ScriptValue& value) override { flag_ = value.to_bool(); }
    ScriptValue to_script_value() const override { return script::ClassBoolean::make_value(flag_); }
    void* data() override { return &flag_; }
    std::unique_ptr<Value> copy() const override { return std::make_unique<BoolValue>(*this); }
    void swap_payload(Value& other) noexcept override { std::swap(flag_, static_cast<BoolValue&>(other).flag_); }

private:
    bool flag_ = false;
};

class StatsBlock::ObjectValue final : public Value {
public:
    static constexpr int32_t type_number = OBJECT;
    using Value::Value;
    int32_t type() const override { return type_number; }
    // The new value is stored before the old one is released (ScriptValue assignment): releasing the old one
    // may run code that reaches this block.
    void assign(const ScriptValue& value) override { held_ = value; }
    ScriptValue to_script_value() const override { return held_; }
    std::unique_ptr<Value> copy() const override { return std::make_unique<ObjectValue>(*this); }
    void swap_payload(Value& other) noexcept override { std::swap(held_, static_cast<ObjectValue&>(other).held_); }

private:
    ScriptValue held_;
};

// A list, vector or map owned by the value alone, never by scripts: scripts that read the value get the
// container itself, and see it destroyed once the value takes another.
template <class Container, int32_t Type>
class StatsBlock::ContainerValue final : public Value {
public:
    explicit ContainerValue(script::idstring id) : Value(id), container_(std::make_unique<Container>(false)) {}
    ContainerValue(const ContainerValue& source)
        : Value(source), container_(std::make_unique<Container>(*source.container_, false)) {}

    int32_t type() const override { return Type; }

    // Takes a copy of the given container; the void value empties the value. Anything else raises the
    // container's type-check error and leaves the value as it was. The copy is made before the old container
    // goes, so the value may be given the very container it holds.
    void assign(const ScriptValue& value) override {
        Container* source = script::ArgConverter<Container*>::convert(value);
        auto replacement =
            source != nullptr ? std::make_unique<Container>(*source, false) : std::make_unique<Container>(false);
        container_.swap(replacement);
    }

    ScriptValue to_script_value() const override { return ScriptValue::from_object(container_.get()); }
    std::unique_ptr<Value> copy() const override { return std::make_unique<ContainerValue>(*this); }
    void swap_payload(Value& other) noexcept override {
        container_.swap(static_cast<ContainerValue&>(other).container_);
    }

private:
    std::unique_ptr<Container> container_;
};

// ---- construction

StatsBlock::StatsBlock() : members_(new SharedMembers) {}

StatsBlock::StatsBlock(const StatsBlock& source)
    : PersistentObject(source),
      LibraryHelper(source),
      write_protected_(source.write_protected_),
      members_(source.members_),
      values_(copied_values(source)) {
    // Taken once the copies stand: a copy refused part way leaves the record's count as it was.
    ++members_->reference_count;
}

StatsBlock& StatsBlock::operator=(const StatsBlock& source) {
    if (this == &source) return *this;
    // The copies are made aside: a request refused part way leaves this block as it was. Nothing after them
    // allocates, so the block takes the source's name, record and values together.
    std::vector<std::unique_ptr<Value>> copies = copied_values(source);
    // The block keeps its script registration: scripts holding it see the new values.
    set_name(source.name());
    ++source.members_->reference_count;
    release_members();
    members_ = source.members_;
    write_protected_ = source.write_protected_;
    values_.swap(copies);
    // The former values go last, once the block is whole: releasing one may run code that reaches the block.
    copies.clear();
    return *this;
}

StatsBlock::~StatsBlock() {
    // Scripts see a destroyed block before any value goes, for releasing a value may run script code.
    detach_from_table();
    values_.clear();
    release_members();
}

std::vector<std::unique_ptr<StatsBlock::Value>> StatsBlock::copied_values(const StatsBlock& source) {
    std::vector<std::unique_ptr<Value>> copies;
    copies.reserve(source.values_.size());
    for (const auto& value : source.values_) copies.push_back(value->copy());
    return copies;
}

void StatsBlock::release_members() {
    if (--members_->reference_count == 0) delete members_;
    members_ = nullptr;
}

bool StatsBlock::is_a(uint32_t type_id) const { return type_id == class_type_id || PersistentObject::is_a(type_id); }

uint32_t StatsBlock::type_id() const { return class_type_id; }

std::string StatsBlock::class_name() const { return "<Statsblock:" + name().str() + ">"; }

script::ScriptInterface* StatsBlock::get_interface(uint32_t type_key) {
    if (type_key == script_type_key) return static_cast<script::ScriptInterface*>(this);
    return LibraryHelper::get_interface(type_key);
}

bool StatsBlock::is_type(uint32_t type_key) const { return is_a(type_key); }

script::IdIndex* StatsBlock::member_table() const { return &members_->members; }

void StatsBlock::on_unreferenced() {
    if (owned_by_script) delete this;
}

std::unique_ptr<StatsBlock::Value> StatsBlock::new_value(script::idstring id, int32_t type) {
    switch (type) {
        case NUMBER: return std::make_unique<NumberValue>(id);
        case STRING: return std::make_unique<StringValue>(id);
        case BOOLEAN: return std::make_unique<BoolValue>(id);
        case OBJECT: return std::make_unique<ObjectValue>(id);
        case LIST: return std::make_unique<ListValue>(id);
        case VECTOR: return std::make_unique<VectorValue>(id);
        case MAP: return std::make_unique<MapValue>(id);
        default: return nullptr;
    }
}

int32_t StatsBlock::add_value(script::idstring id, int32_t type) {
    if (members_->built) return -1;
    std::unique_ptr<Value> value = new_value(id, type);
    if (value == nullptr) return -1;
    values_.push_back(std::move(value));
    return value_count() - 1;
}

// ---- access by index

const StatsBlock::Value* StatsBlock::value_at(int32_t index) const {
    if (index < 0 || index >= value_count()) return nullptr;
    return values_[static_cast<size_t>(index)].get();
}

StatsBlock::Value* StatsBlock::value_at(int32_t index) {
    return const_cast<Value*>(static_cast<const StatsBlock*>(this)->value_at(index));
}

void StatsBlock::set_number_at(int32_t index, float number) {
    if (Value* value = value_at(index)) value->set_number(number);
}

void StatsBlock::set_bool_at(int32_t index, bool flag) {
    if (Value* value = value_at(index)) value->set_bool(flag);
}

void StatsBlock::set_string_at(int32_t index, const std::string& text) {
    if (Value* value = value_at(index)) value->set_string(text);
}

void StatsBlock::assign_number_at(int32_t index, float number) {
    if (Value* value = value_at(index)) value->assign(script::ClassNumber::make_value(number));
}

void StatsBlock::assign_bool_at(int32_t index, bool flag) {
    if (Value* value = value_at(index)) value->assign(script::ClassBoolean::make_value(flag));
}

void StatsBlock::assign_string_at(int32_t index, const std::string& text) {
    if (Value* value = value_at(index)) value->assign(script::ClassString::make_value(text));
}

float StatsBlock::get_number_at(int32_t index) const {
    const Value* value = value_at(index);
    return value != nullptr ? value->get_number() : -1.0f;
}

bool StatsBlock::get_bool_at(int32_t index) const {
    const Value* value = value_at(index);
    return value != nullptr && value->get_bool();
}

std::string StatsBlock::get_string_at(int32_t index) const {
    const Value* value = value_at(index);
    return value != nullptr ? value->get_string() : std::string();
}

// A pointer of one type into a value of another would let the caller write over the wrong payload.
float* StatsBlock::number_ptr_at(int32_t index) {
    Value* value = value_at(index);
    return value != nullptr && value->type() == NUMBER ? static_cast<float*>(value->data()) : nullptr;
}

bool* StatsBlock::bool_ptr_at(int32_t index) {
    Value* value = value_at(index);
    return value != nullptr && value->type() == BOOLEAN ? static_cast<bool*>(value->data()) : nullptr;
}

std::string* StatsBlock::string_ptr_at(int32_t index) {
    Value* value = value_at(index);
    return value != nullptr && value->type() == STRING ? static_cast<std::string*>(value->data()) : nullptr;
}

script::idstring StatsBlock::value_id_at(int32_t index) const {
    const Value* value = value_at(index);
    return value != nullptr ? value->id : script::idstring("error");
}

int32_t StatsBlock::value_type_at(int32_t index) const {
    const Value* value = value_at(index);
    return value != nullptr ? value->type() : no_value_type;
}

ScriptValue StatsBlock::get_value(int index) const {
    const Value* value = value_at(index);
    return value != nullptr ? value->to_script_value() : ScriptValue();
}

void StatsBlock::set_value(int index, ScriptValue value) {
    if (write_protected_) return;
    if (Value* target = value_at(index)) target->assign(value);
}

// ---- access by name

int StatsBlock::find_index(script::idstring id) const {
    if (values_.size() > scan_limit) {
        script::MemberFactory* factory = members_->members.factory(id);
        const int32_t index = factory != nullptr ? factory->property_id() : -1;
        return index < value_count() ? index : -1;
    }
    for (size_t i = 0; i < values_.size(); ++i) {
        if (values_[i]->id == id) return static_cast<int>(i);
    }
    return -1;
}

template <class V>
const V* StatsBlock::typed_value(script::idstring id) const {
    const Value* value = value_at(find_index(id));
    return value != nullptr && value->type() == V::type_number ? static_cast<const V*>(value) : nullptr;
}

template <class V>
V* StatsBlock::typed_value(script::idstring id) {
    return const_cast<V*>(static_cast<const StatsBlock*>(this)->typed_value<V>(id));
}

float* StatsBlock::find_number(script::idstring id) {
    NumberValue* value = typed_value<NumberValue>(id);
    return value != nullptr ? static_cast<float*>(value->data()) : nullptr;
}

bool* StatsBlock::find_bool(script::idstring id) {
    BoolValue* value = typed_value<BoolValue>(id);
    return value != nullptr ? static_cast<bool*>(value->data()) : nullptr;
}

std::string* StatsBlock::find_string(script::idstring id) {
    StringValue* value = typed_value<StringValue>(id);
    return value != nullptr ? static_cast<std::string*>(value->data()) : nullptr;
}

float StatsBlock::get_number(script::idstring id) const {
    const NumberValue* value = typed_value<NumberValue>(id);
    return value != nullptr ? value->get_number() : -1.0f;
}

bool StatsBlock::get_bool(script::idstring id) const {
    const BoolValue* value = typed_value<BoolValue>(id);
    return value != nullptr && value->get_bool();
}

std::string StatsBlock::get_string(script::idstring id) const {
    const StringValue* value = typed_value<StringValue>(id);
    return value != nullptr ? value->get_string() : std::string();
}

// ---- whole-block operations

void StatsBlock::assign(const StatsBlock& other) {
    if (values_.size() != other.values_.size()) return;
    // What each value receives is made aside first: a request refused part way changes no value. The payloads
    // are then exchanged, which cannot fail, and the values themselves stay (pointers from the find operations
    // hold).
    std::vector<std::unique_ptr<Value>> received;
    received.reserve(values_.size());
    for (size_t i = 0; i < values_.size(); ++i) {
        const Value& mine = *values_[i];
        const Value& theirs = *other.values_[i];
        if (mine.type() != theirs.type() || mine.id != theirs.id) break;
        received.push_back(new_value(mine.id, mine.type()));
        received.back()->assign(theirs.to_script_value());
    }
    for (size_t i = 0; i < received.size(); ++i) values_[i]->swap_payload(*received[i]);
    // The former payloads go last, once every value has its new one: releasing one may run code that reaches
    // the block.
    received.clear();
}

bool StatsBlock::compare(const StatsBlock& other) const {
    if (values_.size() != other.values_.size()) return false;
    for (size_t i = 0; i < values_.size(); ++i) {
        const Value& mine = *values_[i];
        const Value& theirs = *other.values_[i];
        if (mine.type() != theirs.type() || mine.id != theirs.id) return false;
        const ScriptValue other_value = theirs.to_script_value();
        const ScriptValue own_value = mine.to_script_value();
        if (!own_value.equal_to(other_value)) return false;
    }
    return true;
}

StatsBlock* StatsBlock::make_new() const { return new StatsBlock(*this); }

StatsBlock* StatsBlock::script_make_new() const {
    StatsBlock* block = make_new();
    block->owned_by_script = true;
    return block;
}

script::ScriptMap* StatsBlock::get_values_as_map() const {
    auto map = std::make_unique<script::ScriptMap>(true);
    for (const auto& value : values_) {
        map->set_item(script::ClassString::make_value_from_id(value->id), value->to_script_value());
    }
    return map.release();
}

void StatsBlock::set_values_from_map(script::ScriptMap* map) {
    if (map == nullptr) return;
    // A snapshot holding its own references: a value's assignment may release objects whose teardown
    // changes the map.
    const std::vector<std::pair<ScriptValue, ScriptValue>> items(map->entries().begin(), map->entries().end());
    for (const auto& [key, value] : items) {
        const int index = find_index(key.to_idstring());
        if (index != -1) set_value(index, value);
    }
}

// ---- script interface

namespace {

// Every property is the same binding apart from its index, so one factory per index serves every block.
// Factories live for the whole run: script values of bound members use them as their class, and such a value
// may outlive every block of its definition.
script::MemberFactory* indexed_property_factory(int32_t index) {
    static auto* const factories = new std::vector<script::MemberFactory*>;  // never destroyed
    const size_t count = static_cast<size_t>(index) + 1;
    // Room first, so that every factory made is taken: a list that cannot grow makes none.
    if (factories->capacity() < count) factories->reserve(std::max(count, 2 * factories->capacity()));
    while (factories->size() < count) {
        factories->push_back(script::make_indexed_property_factory(&StatsBlock::get_value, &StatsBlock::set_value,
                                                                   static_cast<int32_t>(factories->size())));
    }
    return (*factories)[static_cast<size_t>(index)];
}

}  // namespace

void StatsBlock::add_block_members(script::IdIndex& table) {
    // Made once and shared by every block, in the order scripts list them (too few to be sorted by a look-up, and
    // never looked up). A table that runs out of memory part way deletes the factories it made, and the next use
    // makes them again.
    static const auto* const block_members = [] {
        auto members = std::make_unique<script::IdIndex>();
        members->add_member("assign", &StatsBlock::assign);
        members->add_member("compare", &StatsBlock::compare);
        members->add_member("make_new", &StatsBlock::script_make_new);
        members->add_member("write_protected", &StatsBlock::write_protected);
        members->add_member("find_value", &StatsBlock::find_index);
        members->add_member("get_value", &StatsBlock::get_value);
        members->add_member("set_value", &StatsBlock::set_value);
        members->add_member("get_values_as_map", &StatsBlock::get_values_as_map);
        members->add_member("set_values_from_map", &StatsBlock::set_values_from_map);
        return members.release();  // never destroyed
    }();
    for (const auto& entry : block_members->entries()) table.add(script::idstring::from_id(entry.id), entry.value);
}

void StatsBlock::register_members() {
    if (members_->built) return;
    members_->built = true;
    for (int32_t i = 0; i < value_count(); ++i) {
        members_->members.add(values_[static_cast<size_t>(i)]->id, indexed_property_factory(i));
    }
    add_block_members(members_->members);
}

}  // namespace kst
