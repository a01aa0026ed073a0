#pragma once

#include <vector>

namespace kst {
class PersistentObject;
class RecordingDevice;
}  // namespace kst

namespace kst::testing {

// Uses what an object database loaded as a program that draws it does, on a recording device (installed, with
// a render context whose camera and shadow light are set): updates the scene objects, pulls every producer,
// renders models and halos, selects each shadow method of every caster and renders the caster, then deep-copies
// the models, halos and casters and does the same with the copies. Each step may fail with an exception, which
// ends that step only; anything else (a crash, a stop, a sanitizer report) is a fault.
void use_loaded_objects(const std::vector<PersistentObject*>& objects, RecordingDevice& device);

}  // namespace kst::testing
