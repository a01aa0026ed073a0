/*
 * Tests how script calls reach sounds and sound devices, and how a 3D sound source is stored,
 * identified and cloned. The recording classes turn the calls they receive into lines of text; the
 * tests run small scripts against them and compare those lines, the returned values and the error
 * messages. A device passes its own log to the sounds it makes, so calls on both end up in one
 * sequence. A static count of living sounds shows when the last script value of a sound deletes
 * it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "scene/object3d.h"
#include "scene/sound.h"
#include "scene/sound_source3d.h"
#include "scene_records.h"
#include "script/builtin_classes.h"
#include "script/class_string.h"
#include "script/libraries/math_values.h"
#include "tests/support/script_runner.h"
#include "utility/reference_map.h"

namespace {

using namespace kst;
using kst::testing::Bytes;
using kst::testing::RecordBytes;
using script::ArgList;
using script::ScriptValue;

// Every call the back end receives, as text.
using CallLog = std::vector<std::string>;

// Joins the parts with single spaces in default stream formatting, so a bool becomes 1 or 0:
// line("set_control", "vol", 0.5f, -1) gives "set_control vol 0.5 -1". At least one part is
// needed, since the final pop_back requires a non-empty string.
template <class... T>
std::string line(const T&... parts) {
    std::ostringstream out;
    ((out << parts << ' '), ...);
    std::string text = out.str();
    // Drops the space that the fold adds after the last part.
    text.pop_back();
    return text;
}

// Usable both on the stack, where the test owns it, and on the heap, where a script value may
// delete it. The constructor and destructor keep the count balanced in either case.
class RecordingSound final : public Sound {
public:
    explicit RecordingSound(CallLog& log) : log_(log) { ++live; }
    ~RecordingSound() override { --live; }
    // Shared by all instances across all tests, so the exact counts expected below assume that no
    // sound is left over from earlier.
    static inline int live = 0;

    // Logs how many arguments came in, not their values, and returns a fixed 7 that a test looks
    // for on the script side.
    int32_t play(const ArgList& arguments) override {
        log_.push_back(line("play", arguments.size()));
        return 7;
    }
    void stop_playback(uint32_t reserved, int32_t instance) override {
        log_.push_back(line("stop_playback", reserved, instance));
    }
    bool is_playing(int32_t instance) override {
        log_.push_back(line("is_playing", instance));
        return true;
    }
    void set_output(Object3D* output) override {
        // Null is a valid output and is logged as "null"; the name is read only after the check.
        log_.push_back(line("set_output", output != nullptr ? output->name().str() : "null"));
    }
    void set_position(const Vector3& p) override { log_.push_back(line("set_position", p.x, p.y, p.z)); }
    void set_velocity(const Vector3& v) override { log_.push_back(line("set_velocity", v.x, v.y, v.z)); }
    void set_ambient(bool ambient) override { log_.push_back(line("set_ambient", ambient)); }
    void set_control(script::idstring control, float value, int32_t instance) override {
        log_.push_back(line("set_control", control.str(), value, instance));
    }
    void set_control_ramp(script::idstring control, float from, float to, float duration, int32_t instance) override {
        log_.push_back(line("set_control_ramp", control.str(), from, to, duration, instance));
    }
    void switch_sound(Sound* other, int32_t instance) override {
        // Tells the cases apart by address alone and never reads the other sound, so
        // s.switch_sound(s) logs "switch_sound self -1".
        log_.push_back(line("switch_sound", other == this ? "self" : other == nullptr ? "null" : "other", instance));
    }
    script::idstring last_queued_wave(int32_t instance) override {
        log_.push_back(line("last_queued_wave", instance));
        return script::idstring("wave");
    }
    script::idstring last_queued_cue(int32_t instance) override {
        log_.push_back(line("last_queued_cue", instance));
        return script::idstring("cue");
    }

private:
    // Borrowed from whoever made the sound, so no logging method may be called once that test or
    // device is gone.
    CallLog& log_;
};

// Makes sounds for the cue "known" and the bank "bank" only.
class RecordingDevice final : public SoundDevice {
public:
    // Also receives the calls made on sounds created by this device, in the order they happen.
    CallLog log;
    // Three different components, so a mix-up between them would show. A test changes this later
    // to check values already handed to a script.
    Vector3 listener{1, 2, 3};

    void add_soundbank(script::idstring bank) override { log.push_back(line("add_soundbank", bank.str())); }
    void flush_wavebank(script::idstring bank) override { log.push_back(line("flush_wavebank", bank.str())); }
    void enable_headphones(bool on) override { log.push_back(line("enable_headphones", on)); }
    void pause(script::idstring category, bool paused) override {
        log.push_back(line("pause", category.str(), paused));
    }
    void set_volume(script::idstring category, float volume) override {
        log.push_back(line("set_volume", category.str(), volume));
    }
    // Ignores any earlier set_volume: the volume script sets 0.5 and still gets 0.25, which proves
    // that its result comes from this call.
    float get_volume(script::idstring category) override {
        log.push_back(line("get_volume", category.str()));
        return 0.25f;
    }
    // Hands out a reference into the device, so a caller that holds on to it sees later changes.
    const Vector3& listener_position() override { return listener; }
    // Logs before deciding, so a refused request leaves a line as well. The bank alone decides and
    // any cue will do. The device keeps no pointer to the new sound, so its lifetime is up to the
    // receiver.
    Sound* create_bank_sound(script::idstring bank, script::idstring cue) override {
        log.push_back(line("create_bank_sound", bank.str(), cue.str()));
        return bank.str() == "bank" ? new RecordingSound(log) : nullptr;
    }
    // Decides by the cue alone and, like the bank version, keeps no pointer to what it creates.
    Sound* create_sound(script::idstring cue) override {
        log.push_back(line("create_sound", cue.str()));
        return cue.str() == "known" ? new RecordingSound(log) : nullptr;
    }
    void set_control(script::idstring category, script::idstring control, float value) override {
        log.push_back(line("set_control", category.str(), control.str(), value));
    }
    void set_control_ramp(script::idstring category, script::idstring control, float from, float to,
                          float duration) override {
        log.push_back(line("set_control_ramp", category.str(), control.str(), from, to, duration));
    }
    void set_variable(int variable, int value) override { log.push_back(line("set_variable", variable, value)); }
    // A null list reaches the script as a void value, as the last check of the device test
    // expects.
    script::ScriptVector* categories() override { return nullptr; }
    void set_noise_level(float level) override { log.push_back(line("set_noise_level", level)); }
    void set_environment(script::idstring environment) override {
        log.push_back(line("set_environment", environment.str()));
    }
    int num_environments() override { return 3; }
    // Index 1 is the only one named "hall", so getting that name back shows that the script's
    // number arrived as the right index.
    script::idstring environment_name(int index) override { return script::idstring(index == 1 ? "hall" : ""); }
    float environment_parameter(script::idstring, script::idstring) override { return 0.5f; }
    void load_milieu(const std::string& path) override { log.push_back(line("load_milieu", path)); }
    void clear_milieu() override { log.push_back("clear_milieu"); }
    void add_milieu_point(const ArgList& arguments) override {
        log.push_back(line("add_milieu_point", arguments.size()));
    }
    void build_milieu() override { log.push_back("build_milieu"); }
    void set_default_environment(script::idstring environment) override {
        log.push_back(line("set_default_environment", environment.str()));
    }
    void set_occlusion_range(float near_range, float far_range) override {
        log.push_back(line("set_occlusion_range", near_range, far_range));
    }
    // Accepts an empty list, which is logged with the count 0.
    void set_occlusion_slot_mask(const ArgList& arguments) override {
        log.push_back(line("set_occlusion_slot_mask", arguments.size()));
    }
};

ScriptValue num(float value) { return script::ClassNumber::make_value(value); }
ScriptValue text(const char* value) { return script::ClassString::make_value(value); }

struct DefaultCase {
    const char* call;      // the script statement, with s the sound
    const char* expected;  // what the back end receives
};

class SoundScript : public ::testing::TestWithParam<DefaultCase> {};

// Runs each row as the body of a script function f(s) on a fresh sound. The size check is fatal
// because log[0] must exist, and it also fails a binding that calls the back end twice.
TEST_P(SoundScript, DefaultArgumentsReachTheBackEnd) {
    CallLog log;
    // Declared after the log it refers to, so it is destroyed first. Being on the stack, it must
    // not be deleted by the script values made from it.
    RecordingSound sound(log);
    script::testing::ScriptRunner script(std::string("f(s) { return ") + GetParam().call + "; }");
    script.call("f", {sound.to_script_value()});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], GetParam().expected);
}

// An omitted instance arrives as -1, but set_control_for_new sends -2 through the same
// set_control. A fractional instance is cut, not rounded: 2.7 becomes 2. play accepts any number
// and mix of arguments, so play(1, "a", 3) arrives as a list of three.
INSTANTIATE_TEST_SUITE_P(
    Table, SoundScript,
    ::testing::Values(DefaultCase{"s.stop()", "stop_playback 0 -1"}, DefaultCase{"s.stop(3)", "stop_playback 0 3"},
                      DefaultCase{"s.set_control(\"vol\", 0.5)", "set_control vol 0.5 -1"},
                      DefaultCase{"s.set_control_for_new(\"vol\", 0.5)", "set_control vol 0.5 -2"},
                      DefaultCase{"s.set_control(\"vol\", 0.5, 4)", "set_control vol 0.5 4"},
                      DefaultCase{"s.set_control_ramp(\"vol\", 0, 1, 2)", "set_control_ramp vol 0 1 2 -1"},
                      DefaultCase{"s.is_playing()", "is_playing -1"}, DefaultCase{"s.is_playing(2.7)", "is_playing 2"},
                      DefaultCase{"s.switch_sound(s)", "switch_sound self -1"},
                      DefaultCase{"s.last_queued_wave()", "last_queued_wave -1"},
                      DefaultCase{"s.last_queued_cue(5)", "last_queued_cue 5"}, DefaultCase{"s.play()", "play 0"},
                      DefaultCase{"s.play(1, \"a\", 3)", "play 3"}, DefaultCase{"s.set_ambient(1)", "set_ambient 1"}));

TEST(SoundBindings, ResultsObjectsAndArgumentErrors) {
    CallLog log;
    RecordingSound sound(log);
    Object3D speaker;
    speaker.set_name(script::idstring("speaker"));
    // Each function has a script line of its own, and the error texts below quote that line:
    // output is 4, switch_to is 5 and place is 6. Inserting or moving a function changes those
    // numbers.
    script::testing::ScriptRunner script(
        "playing(s) { return s.is_playing(); }\n"
        "wave(s) { return s.last_queued_wave(); }\n"
        "play(s) { return s.play(); }\n"
        "output(s, o) { s.set_output(o); }\n"
        "switch_to(s, o) { s.switch_sound(o); }\n"
        "place(s, p) { s.set_position(p); s.set_velocity(p); }\n");
    const ScriptValue value = sound.to_script_value();
    EXPECT_EQ(value.type_name(), "<Sound>");
    EXPECT_TRUE(script.call("playing", {value}).to_bool());
    EXPECT_EQ(script.call("wave", {value}).to_string(), "wave");
    EXPECT_EQ(script.call("play", {value}).to_number(), 7.0f);
    script.call("output", {value, speaker.to_script_value()});
    // A void value is accepted where an object is expected and arrives as a null pointer, here and
    // in the switch_to call that follows.
    script.call("output", {value, ScriptValue()});
    script.call("switch_to", {value, ScriptValue()});
    script.call("place", {value, script::make_value<Vector3>(Vector3(1, 2, 3))});
    // The log holds eight lines by now. The first three come from playing, wave and play; the last
    // five come from four calls, because place sets both position and velocity.
    EXPECT_EQ(std::vector<std::string>(log.end() - 5, log.end()),
              (std::vector<std::string>{"set_output speaker", "set_output null", "switch_sound null -1",
                                        "set_position 1 2 3", "set_velocity 1 2 3"}));

    // Unlike void, a number in place of an object is an error, raised before the back end could be
    // given a wrong pointer.
    EXPECT_EQ(script.error_of("switch_to", {value, num(5)}),
              "test.ksf(5): Value is not of type <Sound> it is of type <number>");
    EXPECT_EQ(script.error_of("output", {value, num(5)}),
              "test.ksf(4): Value is not of type <Object3D> it is of type <number>");
    // The vector message has its own wording, with a comma and no space before <number>, so the
    // two texts are not interchangeable.
    EXPECT_EQ(script.error_of("place", {value, num(5)}),
              "test.ksf(6): Value is not of type <vector3>, it is of type<number>");
}

TEST(SoundBindings, DeviceMembersAndScriptOwnedSounds) {
    RecordingDevice device;
    script::testing::ScriptRunner script(
        "make(d, name) { return d.make(name); }\n"
        "bank(d, b, c) { return d.make_bank(b, c); }\n"
        "listener(d) { return d.listener_position(); }\n"
        "load(d) { return d.load(\"anything\"); }\n"
        "volume(d) { d.set_volume(\"music\", 0.5); return d.get_volume(\"music\"); }\n"
        "milieu(d) { d.load_milieu(\"m.xml\"); d.add_milieu_point(1, 2, 3, 4); d.set_occlusion_slot_mask(); }\n"
        "environments(d) { return d.num_environments() + 0 * d.environment_parameter(\"a\", \"b\"); }\n"
        "environment(d, i) { return d.environment_name(i); }\n"
        "categories(d) { return d.categories(); }\n");
    const ScriptValue value = device.to_script_value();
    EXPECT_EQ(value.type_name(), "<SoundDevice>");

    // The device returns null for this cue, and the script sees void rather than an error.
    EXPECT_TRUE(script.call("make", {value, text("nothing")}).is_void());
    {
        // The block sets how long the sound lives: made is the last value that refers to it, so
        // the count is 1 inside and must be 0 right after the closing brace.
        const ScriptValue made = script.call("make", {value, text("known")});
        ASSERT_FALSE(made.is_void());
        EXPECT_EQ(RecordingSound::live, 1);
        // The pointer is taken as a ScriptInterface first and then cast down, which lets the
        // compiler adjust the address for where that base lies within Sound.
        auto* sound = static_cast<Sound*>(static_cast<script::ScriptInterface*>(made.get_interface(0x9d07e0e0)));
        ASSERT_NE(sound, nullptr);
        // This mark sets sounds made through the device's script members apart from the stack
        // sound further down, which a script value must leave alone.
        EXPECT_EQ(sound->owned_by_script, 1);
    }
    EXPECT_EQ(RecordingSound::live, 0) << "the script's last value of the sound deleted it";
    {
        // The same lifetime check for make_bank: the sound exists while made does and is gone
        // after the block.
        const ScriptValue made = script.call("bank", {value, text("bank"), text("cue")});
        EXPECT_EQ(RecordingSound::live, 1);
    }
    EXPECT_EQ(RecordingSound::live, 0);
    EXPECT_TRUE(script.call("bank", {value, text("other"), text("cue")}).is_void());
    // The refused request did reach the device, with bank and cue in the right order.
    EXPECT_EQ(device.log.back(), "create_bank_sound other cue");

    // A sound the back end owns survives the script's values of it.
    CallLog log;
    // Raises the count to 1 by itself. Deleting it through the script value would be undefined
    // behaviour for a stack object, so the count has to stay at 1 after held is gone.
    RecordingSound kept(log);
    { const ScriptValue held = kept.to_script_value(); }
    EXPECT_EQ(RecordingSound::live, 1);

    // The script value is a copy: first still reads 1 2 3 after the device's listener moves to 9 9
    // 9, and a new call is needed to see the new position.
    const ScriptValue first = script.call("listener", {value});
    device.listener = Vector3(9, 9, 9);
    EXPECT_EQ(script::value_cast<Vector3>(first), Vector3(1, 2, 3));
    EXPECT_EQ(script::value_cast<Vector3>(script.call("listener", {value})), Vector3(9, 9, 9));

    // An unchanged log size shows that load returns void without calling any of the logging
    // methods.
    const size_t before = device.log.size();
    EXPECT_TRUE(script.call("load", {value}).is_void());
    EXPECT_EQ(device.log.size(), before);

    EXPECT_EQ(script.call("volume", {value}).to_number(), 0.25f);
    script.call("milieu", {value});
    // The milieu script makes exactly three device calls, so the last three lines are its own,
    // whatever the earlier steps logged.
    EXPECT_EQ(std::vector<std::string>(device.log.end() - 3, device.log.end()),
              (std::vector<std::string>{"load_milieu m.xml", "add_milieu_point 4", "set_occlusion_slot_mask 0"}));
    // 3 + 0 * 0.5 = 3: the parameter call has to succeed and give a number, but its value drops
    // out of the result.
    EXPECT_EQ(script.call("environments", {value}).to_number(), 3.0f);
    EXPECT_EQ(script.call("environment", {value, num(1)}).to_string(), "hall");
    EXPECT_TRUE(script.call("categories", {value}).is_void());
}

// With this device, requests for sounds give null and queries give zero or default values, so code
// using it must cope with a missing sound just as it does for an unknown cue.
TEST(SoundBindings, TheNullDeviceAnswersNeutrally) {
    NullSoundDevice device;
    EXPECT_EQ(device.make(script::idstring("any")), nullptr);
    EXPECT_EQ(device.make_bank(script::idstring("a"), script::idstring("b")), nullptr);
    EXPECT_EQ(device.listener_position(), Vector3());
    EXPECT_EQ(device.get_volume(script::idstring("x")), 0.0f);
    EXPECT_EQ(device.num_environments(), 0);
    EXPECT_EQ(device.environment_name(0), script::idstring());
    EXPECT_EQ(device.categories(), nullptr);
}

// ---- sound sources

TEST(SoundSource3D, RecordTrailerTypeAndMembers) {
    SoundSource3D source;
    source.set_name(script::idstring("s"));
    source.set_local_pos({1, 2, 3});
    Matrix4 local;
    local.set_translation({1, 2, 3});
    // Setting the local position shows up in the second matrix and in the three floats, while the
    // first matrix stays at its default. A sound source then adds 72 zero bytes to this part.
    const Bytes object_part =
        RecordBytes().name("s").u32(0).matrix(Matrix4()).matrix(local).floats({1, 2, 3}).u8(0).u32(0);
    EXPECT_EQ(kst::testing::saved_record(source), Bytes(RecordBytes().bytes(object_part).bytes(Bytes(72))));

    // The trailer is ignored whatever it holds; a record without it is refused.
    Bytes trailer(72, 0xAB);
    // load_record also requires the archive to be read to its end, so the 72 bytes must be
    // consumed even though their content has no effect.
    SoundSource3D loaded;
    kst::testing::load_record(loaded, RecordBytes().bytes(object_part).bytes(trailer));
    EXPECT_EQ(loaded.local_position(), Vector3(1, 2, 3));
    SoundSource3D truncated;
    // One byte short, 71 instead of 72: the object part is complete, so the error has to come from
    // reading the trailer.
    Archive archive = kst::testing::archive_over(RecordBytes().bytes(object_part).bytes(Bytes(71)));
    ReferenceMap references;
    EXPECT_THROW(truncated.load(archive, references), std::range_error);

    // Both checks must accept the class's own id and the inherited ones. The light id is refused
    // below, although a light's record starts with the same object3d part.
    for (uint32_t id : {type_ids::sound_source3d, type_ids::object3d, type_ids::animatable, 0x2eb43c77u, 0x63be3013u}) {
        EXPECT_TRUE(source.is_a(id)) << std::hex << id;
        EXPECT_TRUE(source.is_type(id)) << std::hex << id;
    }
    EXPECT_FALSE(source.is_a(type_ids::light));
    // The clone is a new object that the test owns. The cast to a reference throws std::bad_cast
    // if the copy is not a SoundSource3D.
    std::unique_ptr<Clonable> copy(source.clone());
    EXPECT_EQ(dynamic_cast<SoundSource3D&>(*copy).type_id(), type_ids::sound_source3d);

    EXPECT_EQ(source.class_name(), "<SoundSource3D>");
    EXPECT_NE(source.get_interface(type_ids::sound_source3d), nullptr);
    EXPECT_NE(source.get_interface(type_ids::object3d), nullptr);
    // Tables of their own, kept like every member table: lookups may sort the entries of a table in use.
    static const script::IdIndex& own = *script::StaticMemberSet<SoundSource3D>::create_member_table();
    static const script::IdIndex& common = *script::StaticMemberSet<Object3D>::create_member_table();
    ASSERT_EQ(own.size(), common.size());
    // The fatal size check makes index i valid in both tables. Equal ids at each position mean
    // that the sound source offers scripts the same members as Object3D and adds none.
    for (size_t i = 0; i < own.size(); ++i) EXPECT_EQ(own.entries()[i].id, common.entries()[i].id);
    script::testing::ScriptRunner script("see(s) { s.visibility := true; return s.visibility; }");
    EXPECT_FALSE(script.call("see", {source.to_script_value()}).to_bool());
}

}  // namespace
