// Member tables of the containers as scripts see them: the type name of every bound member (class name and
// signature), and the type checks of parameters that take a container.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container_test_support.h"
#include "script/containers/containers_library.h"
#include "script/containers/script_bitfield.h"
#include "script/containers/script_list.h"
#include "script/containers/script_map.h"
#include "script/containers/script_vector.h"
#include "script/containers/timed_callbacks.h"
#include "script/id_index.h"

namespace kst::script {
namespace {

using testing::num;

// One expected member. The signature is what follows the class name and a dot in the member's type
// name.
struct MemberCase {
    const char* member;
    const char* signature;
};

// Checks every member of the table, and that the table holds exactly these members. Iterators and items delete
// themselves when the value taken here goes, so they are passed in freshly made.
void expect_members(LibraryHelper& object, const std::vector<MemberCase>& cases) {
    // Held until the function returns: for an object that deletes itself with its last value,
    // releasing this earlier would leave the checks below with a dangling reference.
    const ScriptValue value = object.to_script_value();
    const std::string class_name = object.class_name();
    for (const MemberCase& c : cases) {
        EXPECT_TRUE(object.has_member(idstring(c.member))) << class_name << " " << c.member;
        // For example, "<ContainerTaker>" and "<member(ScriptList):object>" join to
        // "<ContainerTaker>.<member(ScriptList):object>".
        EXPECT_EQ(value.get_member(idstring(c.member), true).type_name(), class_name + "." + c.signature) << c.member;
    }
    // The loop finds members that are missing or have changed, and the count finds extra ones.
    // Each name must therefore be listed once, since a repeated name would hide an extra member.
    EXPECT_EQ(object.member_table()->size(), cases.size()) << class_name;
}

TEST(ContainerBindings, VectorMembers) {
    // The flag is false for containers that live on the stack, here and in the tests below: they
    // must not be deleted when the last script value referring to them goes.
    ScriptVector vector(false);
    // A signature gives the parameter types and, after the colon, the result; no colon means that
    // the member returns nothing. A property such as order_important has no signature.
    expect_members(vector, {
                               {"get", "<member(number):object>"},
                               {"set", "<member(number, object)>"},
                               {"size", "<member():number>"},
                               {"resize", "<member(number)>"},
                               {"push_back", "<member(object)>"},
                               {"delete_if", "<member(object)>"},
                               {"for_each", "<member(object)>"},
                               {"empty", "<member():object>"},
                               {"clear", "<member()>"},
                               {"contains", "<member(object):object>"},
                               {"copy", "<member():ScriptVector>"},
                               {"iterator", "<member():object>"},
                               {"delete", "<member(object)>"},
                               {"delete_at", "<member(number)>"},
                               {"set_range", "<member(number, number, number)>"},
                               {"indices", "<member():ScriptVector>"},
                               {"order_important", "<object property>"},
                           });
    // The iterator is given the address of the local vector, so the vector has to outlive it. It
    // does, because the iterator goes before expect_members returns, and it must not be used or
    // deleted afterwards.
    expect_members(*new ScriptVectorIterator(&vector), {{"next", "<member():object>"}});
}

TEST(ContainerBindings, ListMembers) {
    ScriptList list(false);
    expect_members(list, {
                             {"insert", "<member(object)>"},
                             {"push_front", "<member(object)>"},
                             {"push_back", "<member(object)>"},
                             {"pop_front", "<member()>"},
                             {"pop_back", "<member()>"},
                             {"front", "<member():object>"},
                             {"back", "<member():object>"},
                             {"contains", "<member(object):object>"},
                             {"for_each", "<member(object)>"},
                             {"delete_if", "<member(object)>"},
                             {"empty", "<member():object>"},
                             {"clear", "<member()>"},
                             {"size", "<member():number>"},
                             {"copy", "<member():ScriptList>"},
                             {"iterator", "<member():object>"},
                         });
    expect_members(*new ScriptListIterator(&list), {{"next", "<member():object>"}});
}

TEST(ContainerBindings, MapMembers) {
    ScriptMap map(false);
    expect_members(map, {
                            {"get", "<member(object):object>"},
                            {"size", "<member():number>"},
                            {"insert", "<member(object, object)>"},
                            {"delete_if", "<member(object)>"},
                            {"delete", "<member(object)>"},
                            {"for_each", "<member(object)>"},
                            {"empty", "<member():object>"},
                            {"clear", "<member()>"},
                            {"copy", "<member():ScriptMap>"},
                            {"iterator", "<member():object>"},
                            {"has", "<member(object):object>"},
                        });
    expect_members(*new ScriptMapIterator(&map), {{"next", "<member():object>"}});
    // The item is built from a key and a value alone, without a map, and exposes both as
    // properties and not as methods.
    expect_members(*new ScriptMapItem(num(1), num(2)), {{"key", "<object property>"}, {"value", "<object property>"}});
}

TEST(ContainerBindings, BitFieldAndCallbackListMembers) {
    // The first argument is an empty list of initial values; the member table does not depend on
    // what the field holds.
    ScriptBitField field({}, false);
    expect_members(field, {
                              {"state", "<member(number):object>"},
                              {"set_state", "<member(number, object)>"},
                              {"size", "<member():number>"},
                              {"copy", "<member():ScriptBitField>"},
                              {"iterator", "<member():object>"},
                          });
    expect_members(*new ScriptBitFieldIterator(&field), {{"next", "<member():object>"}});

    ScriptTCList list(false);
    // add returns the ScriptTimedCallback that remove takes, so a script keeps that result if it
    // wants to take the entry out again.
    expect_members(list, {
                             {"add", "<member(object, number, number):ScriptTimedCallback>"},
                             {"remove", "<member(ScriptTimedCallback)>"},
                             {"update", "<member(number)>"},
                             {"clear", "<member()>"},
                             {"reset", "<member()>"},
                             {"copy", "<member():ScriptTCList>"},
                         });
    // The void value can stand in for a callback because only the member table is read and the
    // entry is never run.
    ScriptTimedCallback entry(ScriptValue(), 1.0f, -1);
    // An empty list still checks something: the table has to exist and have no entries. To scripts
    // the entry is only a handle.
    expect_members(entry, {});
}

TEST(ContainerBindings, LibraryMembers) {
    // The signature (...) stands for an argument list of any length. Range has no type of its own
    // and gives a ScriptVector, and both spellings of the callback handler give the same type.
    expect_members(containers_library(), {
                                             {"callback_handler", "<member():ScriptTCList>"},
                                             {"CallbackHandler", "<member():ScriptTCList>"},
                                             {"Bitfield", "<member(...):ScriptBitField>"},
                                             {"Vector", "<member(...):ScriptVector>"},
                                             {"Range", "<member(...):ScriptVector>"},
                                             {"List", "<member(...):ScriptList>"},
                                             {"Map", "<member(...):ScriptMap>"},
                                         });
}

// A native class whose members take containers, as the native classes of other subsystems do.
class ContainerTaker final : public ScriptBound<ContainerTaker> {
public:
    static constexpr uint32_t script_type_key = 0x7E570010u;
    static constexpr const char* script_type_name = "<ContainerTaker>";
    // No signature is written here. It is derived from the type of the member pointer, so changing
    // a parameter of a method below also changes the type name that scripts see.
    static void register_members(IdIndex& table) {
        table.add_member("vector", &ContainerTaker::vector);
        table.add_member("list", &ContainerTaker::list);
        table.add_member("map", &ContainerTaker::map);
        table.add_member("bitfield", &ContainerTaker::bitfield);
        table.add_member("callbacks", &ContainerTaker::callbacks);
    }
    // Answers only whether a pointer arrived, which lets the test tell an accepted container from
    // the void value. The bool result appears as "object" in the signature.
    bool vector(ScriptVector* value) { return value != nullptr; }
    bool list(ScriptList* value) { return value != nullptr; }
    bool map(ScriptMap* value) { return value != nullptr; }
    bool bitfield(ScriptBitField* value) { return value != nullptr; }
    bool callbacks(ScriptTCList* value) { return value != nullptr; }
};

// Catches script errors alone, so an exception of another kind leaves the function and fails the
// test. The text returned when nothing is thrown matches no expected message, so a wrongly
// accepted argument fails the comparison too.
std::string error_of(const ScriptValue& member, const ScriptValue& argument) {
    try {
        member.call({argument});
    } catch (const KSError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(ContainerBindings, ParametersThatTakeAContainerCheckItsType) {
    ContainerTaker taker;
    ScriptVector vector(false);
    ScriptList list(false);
    ScriptMap map(false);
    ScriptBitField field({}, false);
    ScriptTCList callbacks(false);
    struct Case {
        const char* member;
        // Serves both as the argument that must be accepted and as the identity of the case when
        // the loop below pairs it with the others.
        LibraryHelper* accepted;
        const char* signature;
        const char* type_check;
    };
    const Case cases[] = {
        {"vector", &vector, "<member(ScriptVector):object>", "Value is not of type <ScriptVector> it is of type "},
        {"list", &list, "<member(ScriptList):object>", "Value is not of type <ScriptList> it is of type "},
        {"map", &map, "<member(ScriptMap):object>", "Value is not of type <ScriptMap> it is of type "},
        {"bitfield", &field, "<member(ScriptBitField):object>", "Value is not of type <ScriptBitField> it is of type "},
        {"callbacks", &callbacks, "<member(ScriptTCList):object>",
         "Value is not of type <ScriptTCList> it is of type "},
    };
    const ScriptValue taker_value = taker.to_script_value();
    for (const Case& c : cases) {
        const ScriptValue member = taker_value.get_member(idstring(c.member), true);
        EXPECT_EQ(member.type_name(), std::string("<ContainerTaker>.") + c.signature);
        // The container is passed as a plain LibraryHelper pointer, so its real type has to be
        // recognised at run time before the method receives it.
        EXPECT_TRUE(member.call({ScriptValue::from_object(c.accepted)}).to_bool()) << c.member;
        EXPECT_FALSE(member.call({ScriptValue()}).to_bool()) << c.member;  // the void value is a null pointer
        // A number is no object at all, yet it is refused with the same message, which ends in its
        // own type name.
        EXPECT_EQ(error_of(member, num(1)), std::string(c.type_check) + "<number>");
        // Every other container is refused, whatever it holds.
        for (const Case& other : cases) {
            // Skips the one container this member accepts. With five cases, each member is tried
            // with the four others, which makes 20 refusals.
            if (other.accepted == c.accepted) continue;
            EXPECT_EQ(error_of(member, ScriptValue::from_object(other.accepted)),
                      std::string(c.type_check) + other.accepted->class_name());
        }
    }
}

}  // namespace
}  // namespace kst::script
