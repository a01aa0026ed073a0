#pragma once

#include <vector>

namespace kst {
class PersistentObject;
class RecordingDevice;
}  // namespace kst

namespace kst::testing {

// Uses what an object database loaded as a program that draws it does, on a recording device (installed, with
// a render context whose camera and shadow light are set; it reads every parameter block it is given): updates
// the scene objects, pulls every producer, renders models (record by record and whole) and halos, and each
// caster as it stands and with each shadow method freshly set up; deep-copies each model, halo, caster,
// material (asking for its own copy), geometry and bones object on its own and draws or reads the copy; draws a
// copy of each model with copies of its bones and of its first material added as custom sources, and again
// once they are gone; gives each caster another's references (or none) and draws it before and after a new
// set-up, then its own again; lets neighbouring scene objects, lights, cameras, models, materials (whole and as
// custom sources) and geometry of one kind take each other's contents both ways, and updates and draws
// everything again. Each step
// may fail with an exception, which ends that step only; anything else (a crash, a stop, a sanitizer report) is
// a fault.
void use_loaded_objects(const std::vector<PersistentObject*>& objects, RecordingDevice& device);

}  // namespace kst::testing
