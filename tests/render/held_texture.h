#pragma once

#include "render/material.h"

namespace kst::testing {

// A texture wrapper as a script hands it over.
class HeldTexture : public TextureWrapper {
public:
    explicit HeldTexture(Texture* held) : held_(held) {}
    Texture* texture() const override { return held_; }

private:
    Texture* held_;
};

}  // namespace kst::testing
