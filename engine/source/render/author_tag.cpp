/*
 * Reads and writes a small record made of the base object's part, two zero-terminated texts and a
 * number.
 */
#include "render/author_tag.h"

#include "utility/archive.h"

namespace kst {

bool AuthorTag::is_a(uint32_t type_id) const { return type_id == class_type_id || PersistentObject::is_a(type_id); }
uint32_t AuthorTag::type_id() const { return class_type_id; }

void AuthorTag::load(Archive& archive, ReferenceMap& references) {
    PersistentObject::load(archive, references);
    archive.read_cstring(text1);
    archive.read_cstring(text2);
    archive.read(number);
}

void AuthorTag::save(Archive& archive, ReferenceMap& references) const {
    // The order must match that of load, because the values are read back by position.
    PersistentObject::save(archive, references);
    archive.write_cstring(text1);
    archive.write_cstring(text2);
    archive.write(number);
}

}  // namespace kst
