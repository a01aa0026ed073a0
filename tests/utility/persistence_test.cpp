/*
 * Checks how graphs of persistent objects are written to a stream, read back and deep-copied, down
 * to exact bytes, error texts and deletions. A save writes a count and then one record per object;
 * a load makes the objects through the type registry, fills references by id with a ReferenceMap
 * and runs post_load once the references are in. Small builders put streams together by hand, and
 * the test classes write to one shared hook log, from which the order of hooks and deletions is
 * read. A second registry alive at the same time ends the process, so the tests that make or lack
 * one stay outside the fixtures, which hold one themselves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "persistent_test_classes.h"
#include "utility/archive.h"
#include "utility/clone_manager.h"
#include "utility/data_store.h"
#include "utility/object_database.h"
#include "utility/persistent_type_registry.h"
#include "utility/reference_map.h"

namespace {

using namespace kst;
using kst::testing::hook_log;
using kst::testing::SideBase;
using kst::testing::TestMulti;
using kst::testing::TestNoClone;
using kst::testing::TestNode;
using kst::testing::TestOther;
using kst::testing::TestRegistry;

// A growable archive over a fresh memory store.
Archive memory_archive(const std::string& name = "db") { return Archive(name, new MemoryDataStore, 0, 0, true); }

std::string bytes_of(const Archive& archive) {
    // The cast is unchecked, so the archive must lie over a MemoryDataStore. The whole store is
    // returned, wherever the archive's position stands.
    auto* store = static_cast<MemoryDataStore*>(archive.store());
    return std::string(reinterpret_cast<const char*>(store->data()), store->size());
}

// A read-only archive over a copy of the bytes.
Archive archive_over(const std::string& bytes, const std::string& name = "stream") {
    // The archive gets the store as a raw pointer, and its limit is the number of bytes, so a read
    // past them fails. The default name "stream" turns up in the error texts that the failure
    // table below expects.
    auto* store = new MemoryDataStore;
    if (!bytes.empty()) store->write(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return Archive(name, store, 0, bytes.size(), false);
}

// Copies the value as it lies in memory, so the built streams match the golden bytes on a
// little-endian machine: 0x2EB43C77 becomes 77 3C B4 2E.
std::string u32(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

// A header of 12 bytes (type, reference id, payload length) and then the payload. With the payload
// "abc" and its zero, the length field holds 4 and the record takes 16 bytes.
std::string record(uint32_t type_id, uint32_t reference_id, const std::string& payload) {
    return u32(type_id) + u32(reference_id) + u32(static_cast<uint32_t>(payload.size())) + payload;
}

// The payload of a TestNode.
std::string node_payload(const std::string& name, uint32_t next, uint32_t other, uint32_t value) {
    // The zero ends the name, and three 4-byte values follow: the name "x" gives 2 + 12 = 14
    // bytes. A reference of 0 stands for null.
    return name + std::string(1, '\0') + u32(next) + u32(other) + u32(value);
}

// Holds a registry for the length of each test and a database for loaded objects. TearDown deletes
// whatever is in that database, so objects on a test's stack must go into a separate local one,
// whose destructor leaves them alone.
class Persistence : public ::testing::Test {
protected:
    // The log is shared by the tests; entries of an earlier one would otherwise be counted here.
    void SetUp() override { hook_log().clear(); }
    void TearDown() override { database.delete_objects(); }

    // Gives what follows the prefix in the entries that start with it, in log order: "post_load a"
    // yields "a" for the prefix "post_load ". The prefix needs its trailing space, or the space
    // would stay in the result.
    std::vector<std::string> log_entries(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& entry : hook_log()) {
            if (entry.rfind(prefix, 0) == 0) found.push_back(entry.substr(prefix.size()));
        }
        return found;
    }

    // Declared before the database and so destroyed after it: the registry outlives the database.
    TestRegistry types;
    ObjectDatabase database;
};

// An object answers to the id of its own class and to those of its bases, so TestNoClone, derived
// from TestNode, also accepts 0x7E570001. An unrelated class's id and 0 are refused.
TEST(TypeIds, IsATable) {
    PersistentObject plain;
    TestNode node;
    TestNoClone derived;
    TestMulti multi;
    struct Case {
        const RTTI* object;
        uint32_t id;
        bool expected;
    };
    const Case cases[] = {
        {&plain, 0x2EB43C77, true},   {&plain, 0x63BE3013, true},   {&plain, 0x7E570001, false},
        {&plain, 0, false},           {&node, 0x7E570001, true},    {&node, 0x2EB43C77, true},
        {&node, 0x63BE3013, true},    {&node, 0x7E570004, false},   {&derived, 0x7E570004, true},
        {&derived, 0x7E570001, true}, {&derived, 0x63BE3013, true}, {&multi, 0x7E570003, true},
        {&multi, 0x2EB43C77, true},   {&multi, 0x7E570001, false},
    };
    // The id is printed in hex, so that a failing row can be found in the table.
    for (const Case& c : cases) EXPECT_EQ(c.object->is_a(c.id), c.expected) << std::hex << c.id;
    EXPECT_EQ(plain.type_id(), 0x2EB43C77u);
    EXPECT_EQ(derived.type_id(), 0x7E570004u);
    // Adds no id of its own and so answers to Clonable's alone; the clone it inherits gives null.
    struct Bare : Clonable {};
    Bare bare;
    EXPECT_TRUE(bare.is_a(0x63BE3013));
    EXPECT_FALSE(bare.is_a(0x2EB43C77));
    EXPECT_EQ(bare.clone(), nullptr);
}

TEST_F(Persistence, DefaultRecordIsTheName) {
    PersistentObject object;
    EXPECT_EQ(object.name().id(), 0u);
    object.set_name("abc");
    Archive archive = memory_archive();
    ReferenceMap references;
    object.save(archive, references);
    // The object writes no header itself; that is the database's part. The length 4 is spelled out
    // because a string built from the bare literal would stop at the zero.
    EXPECT_EQ(bytes_of(archive), std::string("abc\0", 4));

    PersistentObject loaded;
    // The same archive is read back, so its position must return to the start. After the load it
    // stands at 4, just past the name's zero.
    archive.set_position(0, 0);
    loaded.load(archive, references);
    EXPECT_EQ(loaded.name().str(), "abc");
    EXPECT_EQ(archive.position(), 4u);
}

// Ids count from 1 because 0 means null: a gets 1, m gets 2, and registering a again gives 1 once
// more. With false as second argument an unregistered object is an error; with true it is
// registered on the spot, which gives stranger 3.
TEST_F(Persistence, SavingIdsAreSequentialAndKeyedByThePersistentPart) {
    ReferenceMap references;
    TestNode a("a");
    TestMulti m("m");
    TestNode stranger("stranger");
    EXPECT_EQ(references.reference_id(static_cast<const PersistentObject*>(nullptr), false), 0u);
    EXPECT_EQ(references.reference_id(static_cast<const SideBase*>(nullptr), false), 0u);
    EXPECT_EQ(references.register_object(&a), 1u);
    EXPECT_EQ(references.register_object(static_cast<PersistentObject*>(&m)), 2u);
    EXPECT_EQ(references.register_object(&a), 1u);
    EXPECT_EQ(references.reference_id(&a, false), 1u);
    // The side base lies at another address than the persistent part; it still finds the registration.
    const SideBase* side = &m;
    // Guards the premise: if both bases shared one address, finding the id through the side base
    // would prove nothing.
    ASSERT_NE(static_cast<const void*>(side), static_cast<const void*>(static_cast<PersistentObject*>(&m)));
    EXPECT_EQ(references.reference_id(side, false), 2u);
    EXPECT_EQ(references.reference_id(&m, false), 2u);
    try {
        references.reference_id(&stranger, false);
        FAIL() << "no error";
    } catch (const UnkownReferenceError& error) {
        EXPECT_STREQ(error.what(), "Unkown reference target!");
    }
    // A side-base object that is not persistent at all is unknown too.
    SideBase lone;
    // With no persistent part there is nothing to look the object up by, so this must throw and
    // not fall back on the side base's address.
    EXPECT_THROW(references.reference_id(&lone, false), UnkownReferenceError);
    EXPECT_EQ(references.reference_id(&stranger, true), 3u);
    EXPECT_EQ(references.reference_id(&stranger, false), 3u);
}

// A request for an id not yet registered keeps the field's address until register_ref brings the
// object; for a known id the field is filled at once. The field must therefore stay where it is
// while its request waits.
TEST_F(Persistence, LoadingFillsReferencesBeforeAndAfterTheirTargets) {
    ReferenceMap references;
    TestNode a("a");
    TestNode b("b");
    TestOther unrelated;
    TestMulti multi;
    a.next = &a;                     // must be overwritten
    references.request(7, a.next);   // forward: waits for id 7
    references.request(0, a.other);  // null at once
    EXPECT_EQ(a.other, nullptr);
    EXPECT_EQ(references.waiting_count(), 1u);
    references.register_ref(7, &b);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(references.waiting_count(), 0u);
    references.request(7, b.next);  // backward: filled during the call
    EXPECT_EQ(b.next, &b);
    references.request_patcher(7, new reference_patcher<TestNode>(&b.other));  // the map owns it
    EXPECT_EQ(b.other, &b);

    // A target of an unrelated class leaves the field null without an error.
    references.register_ref(8, &unrelated);
    // Set to a real object first, so that the null found afterwards must have been written by the
    // request.
    b.other = &a;
    references.request(8, b.other);
    EXPECT_EQ(b.other, nullptr);

    // A field of a non-persistent base gets the address of that base.
    SideBase* side = nullptr;
    // The waiting field is a SideBase pointer, while register_ref gets the object as a persistent
    // one. The pointer has to be converted between the two bases; a plain copy of the address
    // would point at the wrong part.
    references.request(9, side);
    references.register_ref(9, &multi);
    EXPECT_EQ(side, static_cast<SideBase*>(&multi));

    // The same id with the same object again is harmless; with another object it is refused.
    EXPECT_NO_THROW(references.register_ref(7, &b));
    // Id 7 belongs to b. Taking a in its place would leave the fields already filled with b at
    // odds with later ones.
    try {
        references.register_ref(7, &a);
        FAIL() << "no error";
    } catch (const ErrorWithCStack& error) {
        EXPECT_STREQ(error.what(),
                     "ReferenceMap::register_ref() a reference is already registered with a different object");
    }
    EXPECT_NO_THROW(references.check_unresolved());

    // Two requests wait for an id that does not come. The failed check also drops them, so the
    // count falls to 0 and a second check passes.
    TestNode* waiting = nullptr;
    references.request(99, waiting);
    references.request(99, waiting);
    try {
        references.check_unresolved();
        FAIL() << "no error";
    } catch (const ErrorWithCStack& error) {
        EXPECT_STREQ(error.what(), "ReferenceMap::check_unresolved() The reference map contains unresolved references");
    }
    EXPECT_EQ(references.waiting_count(), 0u);
    EXPECT_NO_THROW(references.check_unresolved());
}

TEST_F(Persistence, DiscardedMapLeavesWaitingFieldsAlone) {
    TestNode a("a");
    TestNode* const sentinel = &a;
    // A known value that is neither null nor a target of id 5, so a write by the map's destructor
    // would show.
    a.next = sentinel;
    {
        ReferenceMap references;
        references.request(5, a.next);
    }
    EXPECT_EQ(a.next, sentinel);
}

TEST_F(Persistence, EmptyDatabase) {
    Archive archive = memory_archive();
    database.save_content(archive);
    // An empty database is just its count, four zero bytes, with no trailer after it.
    EXPECT_EQ(bytes_of(archive), std::string(4, '\0'));
    Archive input = archive_over(bytes_of(archive));
    database.load_content(input);
    EXPECT_TRUE(database.objects().empty());
    EXPECT_TRUE(log_entries("post_load ").empty());
}

TEST_F(Persistence, OnePlainObjectGoldenBytes) {
    PersistentObject object;
    object.set_name("abc");
    ObjectDatabase source;
    // The database takes the address of a stack object, which works because save_content just
    // reads it and the database's end does not delete it.
    source.objects().push_back(&object);
    Archive archive = memory_archive();
    source.save_content(archive);
    // Spelled out without u32 and record, so a mistake in those helpers cannot hide one in the
    // format. Count 1, type id, reference id 1, payload length 4 and the four payload bytes make
    // 20 in total.
    const std::string expected = std::string("\x01\x00\x00\x00", 4) + std::string("\x77\x3C\xB4\x2E", 4) +
                                 std::string("\x01\x00\x00\x00", 4) + std::string("\x04\x00\x00\x00", 4) +
                                 std::string("abc\0", 4);
    EXPECT_EQ(bytes_of(archive), expected);
    EXPECT_EQ(archive.position(), expected.size());

    Archive input = archive_over(expected);
    database.load_content(input);
    ASSERT_EQ(database.objects().size(), 1u);
    EXPECT_EQ(database.objects()[0]->type_id(), 0x2EB43C77u);
    EXPECT_EQ(database.objects()[0]->name().str(), "abc");
    EXPECT_EQ(input.position(), expected.size());
}

TEST_F(Persistence, RoundTripWithNullForwardBackwardSelfAndCycles) {
    // a -> b (forward), b -> a (backward, a cycle), c -> c (self), c.other null, m's side base -> a's peer.
    TestNode a("a", 1), b("b", 2), c("c", 3);
    TestMulti m("m"), n("n");
    a.next = &b;
    b.next = &a;
    b.other = &c;
    c.next = &c;
    m.peer = &n;  // held through the non-persistent base
    m.node = &c;
    n.peer = &m;
    // Turning the list round makes a reference that pointed forward in the stream point backward,
    // so both ways of filling a field are tried on the same graph.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "forward");
        ObjectDatabase source;
        source.objects() = {&a, &b, &c, &m, &n};
        if (reversed) std::reverse(source.objects().begin(), source.objects().end());
        Archive archive = memory_archive();
        source.save_content(archive);

        // Drops the objects of the pass before, or the second pass would find 10 instead of 5. The
        // log is cleared after the deletion, since that writes entries too.
        database.delete_objects();
        hook_log().clear();
        Archive input = archive_over(bytes_of(archive));
        database.load_content(input);
        ASSERT_EQ(database.objects().size(), 5u);
        // Positions change with the order of the list, so the objects are found by name.
        std::map<std::string, PersistentObject*> by_name;
        for (PersistentObject* object : database.objects()) by_name[object->name().str()] = object;
        auto* la = dynamic_cast<TestNode*>(by_name["a"]);
        auto* lb = dynamic_cast<TestNode*>(by_name["b"]);
        auto* lc = dynamic_cast<TestNode*>(by_name["c"]);
        auto* lm = dynamic_cast<TestMulti*>(by_name["m"]);
        auto* ln = dynamic_cast<TestMulti*>(by_name["n"]);
        ASSERT_TRUE(la && lb && lc && lm && ln);
        EXPECT_EQ(la->next, lb);
        EXPECT_EQ(la->other, nullptr);
        EXPECT_EQ(lb->next, la);
        EXPECT_EQ(lb->other, lc);
        EXPECT_EQ(lc->next, lc);
        EXPECT_EQ(lc->value, 3u);
        // The peers are compared as SideBase pointers: both fields must hold the address of the
        // side part inside the loaded object, not that of its persistent part.
        EXPECT_EQ(lm->peer, static_cast<SideBase*>(ln));
        EXPECT_EQ(ln->peer, static_cast<SideBase*>(lm));
        EXPECT_EQ(lm->node, lc);
        // post_load runs once per loaded node, after every reference was filled, in stream order.
        const std::vector<std::string> expected_order =
            reversed ? std::vector<std::string>{"c", "b", "a"} : std::vector<std::string>{"a", "b", "c"};
        EXPECT_EQ(log_entries("post_load "), expected_order);
    }
}

// Ids in a stream are plain labels and need not be 1, 2 and so on. Here x names y's id before y's
// record is read, and y names x's after it.
TEST_F(Persistence, StreamsWithAddressLikeIdsLoad) {
    const std::string stream =
        u32(2) + record(TestNode::class_type_id, 0x00A3F2C0, node_payload("x", 0x00A3F300, 0, 7)) +
        record(TestNode::class_type_id, 0x00A3F300, node_payload("y", 0x00A3F2C0, 0x00A3F2C0, 8));
    Archive input = archive_over(stream);
    database.load_content(input);
    ASSERT_EQ(database.objects().size(), 2u);
    auto* x = dynamic_cast<TestNode*>(database.objects()[0]);
    auto* y = dynamic_cast<TestNode*>(database.objects()[1]);
    EXPECT_EQ(x->next, y);
    EXPECT_EQ(y->next, x);
    EXPECT_EQ(y->other, x);
    EXPECT_EQ(y->value, 8u);
}

// The payload length, not what load consumed, decides where the next record starts. The first
// payload has 10 bytes, of which the name takes 2; the second record still begins at 4 + 12 + 10 =
// 26.
TEST_F(Persistence, ShortReadRecordDoesNotDisturbTheNext) {
    // A plain object's load reads only the name; the rest of its payload is skipped.
    const std::string stream = u32(2) + record(PersistentObject::class_type_id, 1, std::string("p\0junkjunk", 10)) +
                               record(TestNode::class_type_id, 2, node_payload("q", 0, 0, 42));
    Archive input = archive_over(stream);
    database.load_content(input);
    ASSERT_EQ(database.objects().size(), 2u);
    EXPECT_EQ(database.objects()[0]->name().str(), "p");
    EXPECT_EQ(dynamic_cast<TestNode*>(database.objects()[1])->value, 42u);
}

// Both streams use reference id 1. That works because ids count within one load; a map kept across
// loads would refuse the second object as a different one under the same id.
TEST_F(Persistence, SecondLoadRunsPostLoadOnItsOwnObjectsOnly) {
    const std::string stream = u32(1) + record(TestNode::class_type_id, 1, node_payload("first", 0, 0, 0));
    Archive one = archive_over(stream);
    database.load_content(one);
    const std::string more = u32(1) + record(TestNode::class_type_id, 1, node_payload("second", 0, 0, 0));
    Archive two = archive_over(more);
    database.load_content(two);
    EXPECT_EQ(database.objects().size(), 2u);
    EXPECT_EQ(log_entries("post_load "), (std::vector<std::string>{"first", "second"}));
}

// The text names the object being saved, alpha, not the target it points to. The database must
// therefore replace the map's own message, which knows no name.
TEST_F(Persistence, SavingAReferenceOutsideTheDatabaseNamesTheObject) {
    TestNode a("alpha"), outside("outside");
    a.next = &outside;
    ObjectDatabase source;
    source.objects() = {&a};
    Archive archive = memory_archive();
    try {
        source.save_content(archive);
        FAIL() << "no error";
    } catch (const UnkownReferenceError& error) {
        EXPECT_STREQ(error.what(), "Object alpha tried to create a reference to an unkown object!");
    }
}

// A failing load must leave the database as it was before, whichever stage fails. The order in the
// deleted column tells how far it got: an object still being read goes before the finished ones,
// and an empty name means its payload was not read.
TEST_F(Persistence, FailedLoadsDeleteWhatTheyMadeAndSayWhy) {
    const std::string good = record(TestNode::class_type_id, 1, node_payload("good", 0, 0, 0));
    struct Case {
        const char* label;
        std::string stream;
        std::string text;
        std::vector<std::string> deleted;
        // The post_load hooks that ran before the failure.
        std::vector<std::string> post_loaded = {};
    };
    // In "id twice" the name twin is already set, so the payload is read before the id is
    // registered. "record cut inside" has a payload of 4 bytes, because the literal ends at its
    // first zero: the name takes 2, and the 2 left are too few for a reference. In "post_load
    // throws" bad logs its hook before it throws, and last does not get its turn; the unresolved
    // case runs no hook, since references are checked first.
    const Case cases[] = {
        {"unknown type",
         u32(2) + good + record(0x12345678, 2, "z"),
         "ObjectDatabase::load_content() unknown object type",
         {"good"}},
        {"unresolved",
         u32(2) + good + record(TestNode::class_type_id, 2, node_payload("r", 77, 0, 0)),
         "ReferenceMap::check_unresolved() The reference map contains unresolved references",
         {"good", "r"}},
        {"id twice",
         u32(2) + good + record(TestNode::class_type_id, 1, node_payload("twin", 0, 0, 0)),
         "ReferenceMap::register_ref() a reference is already registered with a different object",
         {"twin", "good"}},
        {"payload past the end",
         u32(2) + good + u32(TestNode::class_type_id) + u32(2) + u32(1000) + "short",
         "Attempt to grow archive stream beyond limits",
         {"", "good"}},
        {"count past the end",
         u32(0xFFFFFFFF) + good,
         "Archive::checked_read() Attempt to read past end of archive 'stream'",
         {"good"}},
        {"record cut inside",
         u32(1) + record(TestNode::class_type_id, 1, "n\0" + std::string(3, '\0')),
         "Archive::checked_read() Attempt to read past end of archive 'stream'",
         {"n"}},
        {"post_load throws",
         u32(3) + good + record(TestNode::class_type_id, 2, node_payload("bad", 1, 0, TestNode::refused_in_post_load)) +
             record(TestNode::class_type_id, 3, node_payload("last", 2, 0, 0)),
         "node bad refused its post_load",
         {"good", "bad", "last"},
         {"good", "bad"}},
    };
    // One object of an earlier load stays untouched.
    Archive earlier = archive_over(u32(1) + record(TestNode::class_type_id, 1, node_payload("earlier", 0, 0, 0)));
    // Loaded into the same database as the failing streams, so each case also shows that a failure
    // removes its own objects and not those from before.
    database.load_content(earlier);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Also removes the post_load entry of the earlier object, which would otherwise count
        // towards the first case.
        hook_log().clear();
        Archive input = archive_over(c.stream);
        try {
            database.load_content(input);
            FAIL() << "no error";
        } catch (const std::exception& error) {
            // The cases throw different exception types, so they are caught by their common base
            // and told apart by text.
            EXPECT_EQ(error.what(), c.text);
        }
        ASSERT_EQ(database.objects().size(), 1u);
        EXPECT_EQ(database.objects()[0]->name().str(), "earlier");
        EXPECT_EQ(log_entries("post_load "), c.post_loaded);
        // Every node that the failed load made is gone again, and nothing else.
        const std::vector<std::string> deleted = log_entries("deleted ");
        EXPECT_EQ(deleted, c.deleted);
        EXPECT_EQ(std::count(deleted.begin(), deleted.end(), "earlier"), 0);
    }
}

// The count at the front promises three objects, so even a cut between two records has to fail. At
// 30 bytes, for instance, the count (4) and a's record (12 + 14) are whole, yet two records are
// still owed.
TEST_F(Persistence, EveryCutOfAStreamLoadsOrFailsCleanly) {
    TestNode a("a", 1), b("b", 2);
    TestMulti m("m");
    a.next = &b;
    b.next = &a;
    m.peer = &m;
    m.node = &a;
    ObjectDatabase source;
    source.objects() = {&a, &b, &m};
    Archive archive = memory_archive();
    source.save_content(archive);
    const std::string full = bytes_of(archive);
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        Archive input = archive_over(full.substr(0, cut));
        // A new database for each cut, so that objects left by one failure cannot be mistaken for
        // those of the next.
        ObjectDatabase target;
        try {
            target.load_content(input);
            EXPECT_EQ(cut, full.size());
            EXPECT_EQ(target.objects().size(), 3u);
        } catch (const std::exception&) {
            EXPECT_TRUE(target.objects().empty()) << cut;
        }
        // Has work to do just for the uncut stream, whose three objects belong to the test.
        target.delete_objects();
    }
}

TEST_F(Persistence, RegistryKeepsTheFirstCreator) {
    PersistentTypeRegistry* registry = PersistentTypeRegistry::instance();
    EXPECT_EQ(registry, &types.registry);
    // The fixture's registry already makes TestNode for this id. The second creator is ignored, or
    // the object below would report TestOther's type.
    registry->add(TestNode::class_type_id, []() -> PersistentObject* { return new TestOther; });
    std::unique_ptr<PersistentObject> made(registry->create(TestNode::class_type_id));
    EXPECT_EQ(made->type_id(), TestNode::class_type_id);
    // An id without a creator gives null and no exception; the caller has to check.
    EXPECT_EQ(registry->create(0xDEADBEEF), nullptr);
}

// Not a fixture test, because the fixture's own registry would already be the first one.
TEST(PersistentTypeRegistryDeath, OneRegistryAtATime) {
    // This style runs the binary anew for each death check instead of continuing in a forked copy.
    // The registries in the statement exist in that child alone, so none is left here for the
    // checks that follow.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            PersistentTypeRegistry first;
            PersistentTypeRegistry second;
        },
        "");
    // With no registry, instance ends the process while try_instance gives null; code that can do
    // without one has to use the latter.
    EXPECT_DEATH(PersistentTypeRegistry::instance(), "");
    {
        // The limit is one at a time, not one per process: once a registry is gone, another may be
        // made.
        PersistentTypeRegistry again;
        EXPECT_EQ(PersistentTypeRegistry::try_instance(), &again);
    }
    EXPECT_EQ(PersistentTypeRegistry::try_instance(), nullptr);
}

// A count of 0 needs no creator, so the load must not ask for the registry, which would end the
// process here.
TEST(ObjectDatabaseWithoutRegistry, StreamWithoutRecordsLoads) {
    ASSERT_EQ(PersistentTypeRegistry::try_instance(), nullptr);
    Archive input = archive_over(std::string(4, '\0'));
    ObjectDatabase database;
    database.load_content(input);
    EXPECT_TRUE(database.objects().empty());
    EXPECT_EQ(input.position(), 4u);
}

class Cloning : public Persistence {
protected:
    std::vector<Clonable*> objects_of(uint32_t id) {
        std::vector<Clonable*> out;
        for (const CloneManager::Result& result : *manager->results(id)) out.push_back(result.object);
        return out;
    }
    // Held by pointer so that a test can destroy it midway and look at what was deleted. It goes
    // before the registry and the database of the base fixture.
    std::unique_ptr<CloneManager> manager = std::make_unique<CloneManager>();
};

// Objects of classes that are not copied appear in the results as themselves, with owned false,
// and the references to them stay on the originals.
TEST_F(Cloning, SharedObjectsAreListedAndNeverDeleted) {
    PersistentObject p, q;
    TestOther r;
    const uint32_t id = manager->clone({&p, &q, &r});
    const auto& results = *manager->results(id);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].object, &p);
    EXPECT_EQ(results[1].object, &q);
    EXPECT_EQ(results[2].object, &r);
    for (const auto& result : results) EXPECT_FALSE(result.owned);
    manager.reset();  // deleting a stack object would crash here
}

// The results list the roots in call order and then what was reached through them: a, b, s. The
// shared object is reached twice but copied once, hence 3 entries and not 4.
TEST_F(Cloning, TwoRootsShareOneCopyOfTheirCommonObject) {
    TestNode a("a"), b("b"), shared("s");
    a.next = &shared;
    b.next = &shared;
    b.other = &a;
    const uint32_t id = manager->clone({&a, &b});
    const auto& results = *manager->results(id);
    ASSERT_EQ(results.size(), 3u);
    auto* ca = dynamic_cast<TestNode*>(results[0].object);
    auto* cb = dynamic_cast<TestNode*>(results[1].object);
    auto* cs = dynamic_cast<TestNode*>(results[2].object);
    ASSERT_TRUE(ca && cb && cs);
    EXPECT_EQ(ca->name().str(), "a'");
    EXPECT_EQ(cb->name().str(), "b'");
    EXPECT_EQ(cs->name().str(), "s'");
    for (const auto& result : results) EXPECT_TRUE(result.owned);
    EXPECT_EQ(ca->next, cs);
    EXPECT_EQ(cb->next, cs);
    EXPECT_EQ(cb->other, ca);
    EXPECT_EQ(a.next, &shared);  // the sources are untouched
    // Every copy was patched before the first after_clone.
    const auto& log = hook_log();
    // The log's size stands for "not found"; the count of three after_clone entries below makes
    // sure one was found. after_clone may follow references, so a patch after the first of them
    // would let it see a source object.
    size_t last_patch = 0, first_after = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind("patch ", 0) == 0) last_patch = i;
        if (log[i].rfind("after_clone ", 0) == 0 && first_after == log.size()) first_after = i;
    }
    EXPECT_EQ(log_entries("after_clone ").size(), 3u);
    EXPECT_LT(last_patch, first_after);
    // Leaves just the deletions of the copies to count. The results belong to the manager and must
    // not be used after the reset.
    hook_log().clear();
    manager.reset();
    EXPECT_EQ(log_entries("deleted ").size(), 3u);
}

TEST_F(Cloning, CyclesMixedSharingAndSeveralBases) {
    TestNode a("a"), b("b");
    PersistentObject shared;
    TestMulti m("m"), n("n");
    a.next = &b;
    b.next = &a;
    a.other = &a;
    m.peer = &n;
    n.peer = &m;
    m.node = &a;
    // A null root keeps an entry of its own, while a repeated root adds none, so an index in the
    // results need not match the root's index after a duplicate.
    const uint32_t id = manager->clone({&m, nullptr, &m});
    const auto& results = *manager->results(id);
    // m once, the null root, then the other reached objects (n, a, b) in some order.
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[1].object, nullptr);
    EXPECT_FALSE(results[1].owned);
    auto* cm = dynamic_cast<TestMulti*>(results[0].object);
    ASSERT_NE(cm, nullptr);
    // The order of the reached objects is not fixed, so n's copy is found through the reference,
    // with a cast from the side base back to the whole object.
    auto* cn = dynamic_cast<TestMulti*>(cm->peer);
    ASSERT_NE(cn, nullptr);
    EXPECT_NE(cn, &n);
    EXPECT_EQ(cn->peer, static_cast<SideBase*>(cm));
    // A side value one above the source's marks a copy.
    EXPECT_EQ(cn->side_value, n.side_value + 1);
    TestNode* ca = cm->node;
    ASSERT_NE(ca, &a);
    EXPECT_EQ(ca->other, ca);
    EXPECT_EQ(ca->next->next, ca);
    EXPECT_NE(ca->next, &b);
}

// Ids count from 0, and an empty call uses one too. Its results are an empty list, whereas an id
// not yet given has null.
TEST_F(Cloning, IdsCountUpAndResultsCanBeTaken) {
    TestNode a("a");
    EXPECT_EQ(manager->clone({&a}), 0u);
    EXPECT_EQ(manager->clone({&a}), 1u);
    EXPECT_EQ(manager->clone({}), 2u);
    EXPECT_TRUE(manager->results(2)->empty());
    EXPECT_EQ(manager->results(3), nullptr);
    // Taking hands the copies to the caller: the manager no longer deletes them, and a second take
    // finds nothing. After the reset the log shows one deletion, that of copy 0, and the taken one
    // is deleted by hand.
    std::vector<CloneManager::Result> taken = manager->take(1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(manager->take(1).empty());
    hook_log().clear();
    manager.reset();
    EXPECT_EQ(log_entries("deleted "), (std::vector<std::string>{"a'"}));  // copy 0 only
    delete taken[0].object;
}

TEST_F(Cloning, FailedClonesDeleteTheirCopies) {
    // A class without a clone of its own: its copy is a plain TestNode.
    TestNode a("a"), b("b");
    // Its copy is made before the wrong class is noticed, so that copy has to be deleted along
    // with the others; the count of odd' below checks this.
    TestNoClone odd;
    odd.set_name("odd");
    a.next = &b;
    b.next = &odd;
    try {
        manager->clone({&a});
        FAIL() << "no error";
    } catch (const ErrorWithCStack& error) {
        EXPECT_STREQ(
            error.what(),
            "[Kestrel:CloneManager]Trying to clone a object which does not have cloning mechanism implemented");
    }
    // Patching a reference that the graph did not collect.
    struct Sneaky : TestNode {
        using TestNode::TestNode;
        // Collects nothing, so b is not copied, yet the copy still carries the pointer to b. The
        // failure then comes at the patching, when s' already exists.
        void collect_references(CloneManager&) const override {}
        // Returns a copy of its own class, which passes the check that odd fails.
        Clonable* clone() const override {
            auto* copy = new Sneaky(name().str() + "'");
            copy->next = next;
            return copy;
        }
    };
    Sneaky s("s");
    s.next = &b;
    try {
        manager->clone({&s});
        FAIL() << "no error";
    } catch (const ErrorWithCStack& error) {
        EXPECT_STREQ(error.what(), "[Kestrel:CloneMapping] Reference patching failed.");
    }
    // One deletion per copy: a missing one is a leak, a second one a double delete. That b' counts
    // 1 also shows that the second call did not copy b.
    const std::vector<std::string> deleted = log_entries("deleted ");
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), "a'"), 1);
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), "b'"), 1);
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), "odd'"), 1);
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), "s'"), 1);
    // The wrong-class failure used no id; the patching failure had taken one.
    EXPECT_EQ(manager->clone({}), 1u);
    // The id taken by the failed patching stays used but holds no results, so it cannot be
    // mistaken for an empty clone, whose results are an empty list.
    EXPECT_EQ(manager->results(0), nullptr);
}

TEST_F(Cloning, RemapOfNullAndOfStrangers) {
    CloneMap map;
    EXPECT_EQ(map.remap(static_cast<TestNode*>(nullptr)), nullptr);
    TestNode stranger("x");
    // An object that was not copied is an error and is not passed through, as a copy would then
    // quietly point into the source graph.
    EXPECT_THROW(map.remap(&stranger), ErrorWithCStack);
    SideBase lone;
    EXPECT_THROW(map.remap(&lone), ErrorWithCStack);
}

// A clone that called itself for each reference would nest 200000 deep here and could use up the
// stack, so the manager has to work through the graph with a list of its own.
TEST_F(Cloning, LongChainsDoNotNestCalls) {
    constexpr size_t length = 200000;
    std::vector<std::unique_ptr<TestNode>> chain;
    chain.reserve(length);
    // The value is the node's place in the chain, which lets the walk below check the order of the
    // copies.
    for (size_t i = 0; i < length; ++i) chain.push_back(std::make_unique<TestNode>("", static_cast<uint32_t>(i)));
    for (size_t i = 0; i + 1 < length; ++i) chain[i]->next = chain[i + 1].get();
    const uint32_t id = manager->clone({chain[0].get()});
    const auto& results = *manager->results(id);
    ASSERT_EQ(results.size(), length);
    const auto* copy = dynamic_cast<const TestNode*>(results[0].object);
    size_t steps = 0;
    // Stops early at a copy with the wrong value or at a node that is still the source, so
    // reaching the full length proves the whole chain was copied and linked.
    for (; copy != nullptr; copy = copy->next, ++steps) {
        if (copy->value != steps || copy == chain[steps].get()) break;
    }
    EXPECT_EQ(steps, length);
    manager.reset();
    chain.clear();
    // Hooks and deletions of this many nodes fill the log, so it is emptied here and not kept
    // until the next test.
    hook_log().clear();
}

}  // namespace
