/*
 * Connects sounds and the sound device to scripts. The two register_members functions tie script
 * names to methods, most of which are virtual and answered by the back end. Ownership runs through
 * one flag: make and make_bank set it on a new sound, and on_unreferenced reads it to decide
 * whether the sound deletes itself.
 */
#include "scene/sound.h"

#include "scene/object3d.h"
#include "script/containers/script_vector.h"
#include "script/libraries/math_values.h"

namespace kst {

namespace {

// Builds the one-element default list for the instance parameter, which comes last in each method
// that uses it. Script numbers are floats, and -1 and -2 convert exactly.
script::ArgList instance_default(int32_t instance) { return {script::ClassNumber::make_value_from_int(instance)}; }

}  // namespace

void Sound::on_unreferenced() {
    // A sound whose flag is 0 outlives its script values. Nothing may touch the object after the
    // delete, and a sound returned by create_sound or create_bank_sound has to come from new for
    // this to work.
    if (owned_by_script != 0) delete this;
}

void Sound::register_members(script::IdIndex& table) {
    // -1 addresses every instance of the sound, -2 the instances started from now on.
    table.add_member("play", &Sound::play);
    table.add_member("set_position", &Sound::set_position);
    table.add_member("set_velocity", &Sound::set_velocity);
    // Binds the wrapper, not stop_playback, so that scripts never see the reserved first argument.
    table.add_member("stop", &Sound::stop, instance_default(-1));
    table.add_member("set_output", &Sound::set_output);
    table.add_member("set_ambient", &Sound::set_ambient);
    table.add_member("set_control", &Sound::set_control, instance_default(-1));
    // The same method as set_control under a second name; only the default instance differs.
    // Leaving the instance out here passes -2, while set_control passes -1.
    table.add_member("set_control_for_new", &Sound::set_control, instance_default(-2));
    table.add_member("set_control_ramp", &Sound::set_control_ramp, instance_default(-1));
    table.add_member("is_playing", &Sound::is_playing, instance_default(-1));
    table.add_member("switch_sound", &Sound::switch_sound, instance_default(-1));
    table.add_member("last_queued_wave", &Sound::last_queued_wave, instance_default(-1));
    table.add_member("last_queued_cue", &Sound::last_queued_cue, instance_default(-1));
}

Sound* SoundDevice::make(script::idstring cue) {
    Sound* sound = create_sound(cue);
    // Marked before the script receives it. A sound that is obtained from create_sound directly
    // keeps the flag at 0 and is not deleted by on_unreferenced.
    if (sound != nullptr) sound->owned_by_script = 1;
    return sound;
}

Sound* SoundDevice::make_bank(script::idstring bank, script::idstring cue) {
    Sound* sound = create_bank_sound(bank, cue);
    if (sound != nullptr) sound->owned_by_script = 1;
    return sound;
}

void SoundDevice::ignore_load(const std::string& /*path*/) {}

void SoundDevice::register_members(script::IdIndex& table) {
    table.add_member("add_soundbank", &SoundDevice::add_soundbank);
    table.add_member("flush_wavebank", &SoundDevice::flush_wavebank);
    table.add_member("enable_headphones", &SoundDevice::enable_headphones);
    table.add_member("pause", &SoundDevice::pause);
    table.add_member("set_volume", &SoundDevice::set_volume);
    table.add_member("get_volume", &SoundDevice::get_volume);
    // Scripts get make and make_bank instead of the create methods, because a sound made without
    // the flag would not be deleted when the script lets go of it.
    table.add_member("make", &SoundDevice::make);
    table.add_member("make_bank", &SoundDevice::make_bank);
    table.add_member("set_control", &SoundDevice::set_control);
    table.add_member("set_control_ramp", &SoundDevice::set_control_ramp);
    table.add_member("set_variable", &SoundDevice::set_variable);
    table.add_member("categories", &SoundDevice::categories);
    table.add_member("set_noise_level", &SoundDevice::set_noise_level);
    table.add_member("set_environment", &SoundDevice::set_environment);
    table.add_member("num_environments", &SoundDevice::num_environments);
    table.add_member("environment_name", &SoundDevice::environment_name);
    table.add_member("environment_parameter", &SoundDevice::environment_parameter);
    table.add_member("load_milieu", &SoundDevice::load_milieu);
    table.add_member("clear_milieu", &SoundDevice::clear_milieu);
    table.add_member("add_milieu_point", &SoundDevice::add_milieu_point);
    table.add_member("build_milieu", &SoundDevice::build_milieu);
    table.add_member("set_default_environment", &SoundDevice::set_default_environment);
    table.add_member("set_occlusion_range", &SoundDevice::set_occlusion_range);
    table.add_member("set_occlusion_slot_mask", &SoundDevice::set_occlusion_slot_mask);
    table.add_member("listener_position", &SoundDevice::listener_position);
    // The script name differs from the method here: load ends in an empty function, whereas
    // load_milieu reaches the back end.
    table.add_member("load", &SoundDevice::ignore_load);
}

}  // namespace kst
