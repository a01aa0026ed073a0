#pragma once

#include <cstdint>
#include <string>

#include "render/render_type_ids.h"
#include "utility/persistent_object.h"

namespace kst {

// Two texts and a number that an object database carries for its authors; nothing reads them.
// Record: the name, each text with its zero byte, the number.
class AuthorTag : public PersistentObject {
public:
    static constexpr uint32_t class_type_id = type_ids::author_tag;
    static PersistentObject* create() { return new AuthorTag({}, {}); }

    AuthorTag(std::string text1, std::string text2) : text1(std::move(text1)), text2(std::move(text2)) {}

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;

    std::string text1;
    std::string text2;
    uint32_t number = 0;
};

}  // namespace kst
