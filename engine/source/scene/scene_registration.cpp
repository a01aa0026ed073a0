/*
 * Fills a registry with pairs of type id and create function, so that an object can be made when
 * only its stored id is known.
 */
#include "scene/scene_registration.h"

#include "scene/animatable.h"
#include "scene/animation_data.h"
#include "scene/camera.h"
#include "scene/float_vector_controllers.h"
#include "scene/light.h"
#include "scene/light_set.h"
#include "scene/object3d.h"
#include "scene/reference_controllers.h"
#include "scene/rotation_controllers.h"
#include "scene/sound_source3d.h"
#include "utility/persistent_type_registry.h"

namespace kst {

namespace {

// T must declare its own class_type_id and create. A class derived from Object3D that lacks them
// would still compile, because lookup finds the inherited ones, and would register Object3D a
// second time.
template <class T>
void add(PersistentTypeRegistry& registry) {
    registry.add(T::class_type_id, &T::create);
}

}  // namespace

// A new scene class that databases may hold needs a line here as well as an id in type_ids.
void register_scene_persistent_types(PersistentTypeRegistry& registry) {
    add<Object3D>(registry);
    add<ConstFloatController>(registry);
    add<LinearFloatController>(registry);
    add<BezierFloatController>(registry);
    add<ConstVector3Controller>(registry);
    add<LinearVector3Controller>(registry);
    add<BezierVector3Controller>(registry);
    add<ConstRotationController>(registry);
    add<QuatLinearRotationController>(registry);
    add<QuatBezRotationController>(registry);
    add<AnimationData>(registry);
    add<Animatable>(registry);
    add<XYZVector3Controller>(registry);
    add<EulerRotationController>(registry);
    add<LookAtRotationController>(registry);
    add<LookAtConstrRotationController>(registry);
    add<Camera>(registry);
    add<Light>(registry);
    add<LightSet>(registry);
    add<SoundSource3D>(registry);
}

}  // namespace kst
