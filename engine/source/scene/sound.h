#pragma once

#include <cstdint>
#include <string>

#include "core/vector_math.h"
#include "script/member_binding.h"

namespace kst {

namespace script {
class ScriptVector;
}

class Object3D;

// One playing or playable sound of the sound back end, which lies outside the engine. Scripts drive it
// through its members; a sound that a script made with the device's "make" or "make_bank" belongs to the
// script and deletes itself when the script's last value of it goes. The integers name the instance of the
// sound that an operation applies to (-1 all of them, -2 those started later), as the back end defines.
class Sound : public script::ScriptBound<Sound> {
public:
    static constexpr uint32_t script_type_key = 0x9d07e0e0;
    static constexpr const char* script_type_name = "<Sound>";
    static constexpr const char* script_signature_name = "Sound";
    static void register_members(script::IdIndex& table);

    virtual int32_t play(const script::ArgList& arguments) = 0;
    // The first argument is always 0.
    virtual void stop_playback(uint32_t reserved, int32_t instance) = 0;
    virtual bool is_playing(int32_t instance) = 0;
    virtual void set_output(Object3D* output) = 0;
    virtual void set_position(const Vector3& position) = 0;
    virtual void set_velocity(const Vector3& velocity) = 0;
    virtual void set_ambient(bool ambient) = 0;
    virtual void set_control(script::idstring control, float value, int32_t instance) = 0;
    virtual void set_control_ramp(script::idstring control, float from, float to, float duration, int32_t instance) = 0;
    virtual void switch_sound(Sound* other, int32_t instance) = 0;
    virtual script::idstring last_queued_wave(int32_t instance) = 0;
    virtual script::idstring last_queued_cue(int32_t instance) = 0;

    void stop(int instance) { stop_playback(0, instance); }
    // A script-owned sound deletes itself with the script's last value of it.
    void on_unreferenced() override;

    // Set by the device's script members "make" and "make_bank" only.
    uint8_t owned_by_script = 0;
};

// The sound output of the back end: banks, volumes, controls, environments, milieus, occlusion and the
// listener. The host hands it to scripts and keeps it alive; scripts never delete it.
class SoundDevice : public script::ScriptBound<SoundDevice> {
public:
    static constexpr uint32_t script_type_key = 0x5d3b1c07;
    static constexpr const char* script_type_name = "<SoundDevice>";
    static constexpr const char* script_signature_name = "SoundDevice";
    static void register_members(script::IdIndex& table);

    virtual void add_soundbank(script::idstring bank) = 0;
    virtual void flush_wavebank(script::idstring bank) = 0;
    virtual void enable_headphones(bool enabled) = 0;
    virtual void pause(script::idstring category, bool paused) = 0;
    virtual void set_volume(script::idstring category, float volume) = 0;
    virtual float get_volume(script::idstring category) = 0;
    virtual const Vector3& listener_position() = 0;
    // Null when the back end makes no such sound.
    virtual Sound* create_bank_sound(script::idstring bank, script::idstring cue) = 0;
    virtual Sound* create_sound(script::idstring cue) = 0;
    virtual void set_control(script::idstring category, script::idstring control, float value) = 0;
    virtual void set_control_ramp(script::idstring category, script::idstring control, float from, float to,
                                  float duration) = 0;
    virtual void set_variable(int variable, int value) = 0;
    // Null, or a vector of category values.
    virtual script::ScriptVector* categories() = 0;
    virtual void set_noise_level(float level) = 0;
    virtual void set_environment(script::idstring environment) = 0;
    virtual int num_environments() = 0;
    virtual script::idstring environment_name(int index) = 0;
    virtual float environment_parameter(script::idstring environment, script::idstring parameter) = 0;
    virtual void load_milieu(const std::string& path) = 0;
    virtual void clear_milieu() = 0;
    virtual void add_milieu_point(const script::ArgList& arguments) = 0;
    virtual void build_milieu() = 0;
    virtual void set_default_environment(script::idstring environment) = 0;
    virtual void set_occlusion_range(float near_range, float far_range) = 0;
    virtual void set_occlusion_slot_mask(const script::ArgList& arguments) = 0;

    // create_sound or create_bank_sound, marking a sound that comes back as owned by the script.
    Sound* make(script::idstring cue);
    Sound* make_bank(script::idstring bank, script::idstring cue);
    // The script member "load": accepted and ignored.
    void ignore_load(const std::string& path);
};

// The device for programs without a sound back end: accepts every call and answers neutrally (0, false, the
// empty name, no sound, no categories, the origin).
class NullSoundDevice final : public SoundDevice {
public:
    void add_soundbank(script::idstring) override {}
    void flush_wavebank(script::idstring) override {}
    void enable_headphones(bool) override {}
    void pause(script::idstring, bool) override {}
    void set_volume(script::idstring, float) override {}
    float get_volume(script::idstring) override { return 0.0f; }
    const Vector3& listener_position() override { return Vector3::zero(); }
    Sound* create_bank_sound(script::idstring, script::idstring) override { return nullptr; }
    Sound* create_sound(script::idstring) override { return nullptr; }
    void set_control(script::idstring, script::idstring, float) override {}
    void set_control_ramp(script::idstring, script::idstring, float, float, float) override {}
    void set_variable(int, int) override {}
    script::ScriptVector* categories() override { return nullptr; }
    void set_noise_level(float) override {}
    void set_environment(script::idstring) override {}
    int num_environments() override { return 0; }
    script::idstring environment_name(int) override { return {}; }
    float environment_parameter(script::idstring, script::idstring) override { return 0.0f; }
    void load_milieu(const std::string&) override {}
    void clear_milieu() override {}
    void add_milieu_point(const script::ArgList&) override {}
    void build_milieu() override {}
    void set_default_environment(script::idstring) override {}
    void set_occlusion_range(float, float) override {}
    void set_occlusion_slot_mask(const script::ArgList&) override {}
};

}  // namespace kst
