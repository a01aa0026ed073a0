#pragma once

#include <cstdint>
#include <vector>

#include "script/idstring.h"

namespace kst {

class Camera;
class CustomSP;
class Light;
class Texture;
struct BoundingVolume;
struct Matrix4;

// What a rasterizer record holds is the device's; the render data only hands lists of them on.
struct RasterizerRecord;
using RasterizerRecords = std::vector<RasterizerRecord*>;

// The sub-sources below are interfaces that a combined source derives from; they are never deleted through
// their own type, so their destructors are protected and not virtual.

// Rasterizer state. The meaning of the values is the device's.
class RasterizerSP {
public:
    virtual uint32_t word0() const = 0;
    virtual uint32_t word1() const = 0;
    virtual uint32_t word2() const = 0;
    virtual uint32_t word3() const = 0;
    virtual uint32_t word4() const = 0;
    virtual uint32_t word5(uint32_t argument) const = 0;
    virtual uint8_t flag6() const;
    virtual uint8_t flag7() const;
    virtual float scalar8() const;
    virtual uint32_t word9() const;
    // "GOURAUD" unless a source names another.
    virtual script::idstring template_name() const;
    // One shared empty list unless a source has a list of its own.
    virtual const RasterizerRecords* records() const;

protected:
    ~RasterizerSP() = default;
};

// Rasterizer state kept in fields that the owner sets; copies take every field.
class RasterizerSPConfigurable : public RasterizerSP {
public:
    uint32_t word0() const override { return word0_value; }
    uint32_t word1() const override { return word1_value; }
    uint32_t word2() const override { return word2_value; }
    uint32_t word3() const override { return word3_value; }
    uint32_t word4() const override { return word4_value; }
    uint32_t word5(uint32_t) const override { return word5_value; }
    uint8_t flag6() const override { return flag6_value; }
    uint8_t flag7() const override { return flag7_value; }
    float scalar8() const override { return scalar8_value; }
    uint32_t word9() const override { return word9_value; }

    uint32_t word0_value = 0;
    uint32_t word1_value = 2;
    uint32_t word2_value = 2;
    uint32_t word3_value = 4;
    uint32_t word4_value = 5;
    uint32_t word9_value = 0;
    uint32_t word5_value = 0;
    uint8_t flag6_value = 0;
    uint8_t flag7_value = 0;
    float scalar8_value = 1.0f;
};

// Object to world, world to camera and camera to clip space.
class TransformSP {
public:
    virtual const Matrix4* world_matrix() const = 0;
    virtual const Matrix4* view_matrix() const = 0;
    virtual const Matrix4* projection_matrix() const = 0;

protected:
    ~TransformSP() = default;
};

// The transforms of the render context's camera, drawing in world space. The view and projection pointers point
// into the camera, so they follow it as it moves; the render context and its camera are required.
class TransformSPCamera : public TransformSP {
public:
    const Matrix4* world_matrix() const override;
    const Matrix4* view_matrix() const override;
    const Matrix4* projection_matrix() const override;
};

// The render context's camera; stops the process when there is no context or it has no camera.
const Camera& require_camera();

// Lighting; the list and colour types are the owners'.
class LightSP {
public:
    virtual const void* lights() const = 0;
    virtual const float* diffuse() const = 0;
    virtual const float* extra_colour() const = 0;
    virtual float scalar_a() const = 0;
    virtual float scalar_b() const = 0;
    virtual uint32_t light_word() const;
    // Null when the index is outside the chosen list.
    virtual Light* light_at(uint32_t index, bool second_list) const;
    // Six colours of four floats, or null.
    virtual const float* ambient_cube() const;

protected:
    ~LightSP() = default;
};

class ExponentialFogSP {
public:
    virtual uint32_t fog_word() const = 0;
    virtual float fog_value() const = 0;

protected:
    ~ExponentialFogSP() = default;
};

// The blend matrices of a skinned object.
class MatrixBlendingSP {
public:
    virtual const void* matrices() const = 0;

protected:
    ~MatrixBlendingSP() = default;
};

// The bounding volume of the drawn object.
class BoundingVolumeSP {
public:
    virtual const BoundingVolume* bounding_volume() const = 0;

protected:
    ~BoundingVolumeSP() = default;
};

// Where the device gets the shader parameters of a batch. A combined source derives from this class and the
// sub-source interfaces it offers; each query returns a pointer into the same object, or null for a group the
// source lacks. This base lacks them all.
class ShaderParameterSource {
public:
    ShaderParameterSource() = default;
    ShaderParameterSource(const ShaderParameterSource&) = default;
    ShaderParameterSource& operator=(const ShaderParameterSource&) = default;
    virtual ~ShaderParameterSource();

    virtual RasterizerSP* rasterizer();
    virtual TransformSP* transform();
    virtual LightSP* light();
    virtual void* reserved_query_a();
    virtual ExponentialFogSP* exponential_fog();
    virtual MatrixBlendingSP* matrix_blending();
    virtual void* reserved_query_b();
    virtual void* reserved_query_c();
    virtual Texture* texture(uint32_t slot);
    virtual CustomSP* custom();
    virtual BoundingVolumeSP* bounding_volume();

    // The device's.
    float scale = 1.0f;
};

}  // namespace kst
