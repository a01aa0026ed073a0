#include "script/id_index.h"

#include <memory>

#include "script/member_factory.h"

namespace kst::script {

idstring IdIndex::member_name(std::string_view name) {
    // A native class's member names are the host's, also when a script's first use builds the table.
    const IdStringTable::LoadScope class_members;
    return idstring(name);
}

IdIndex::~IdIndex() {
    for (MemberFactory* made : made_) delete made;
}

void IdIndex::add_made(std::string_view name, MemberFactory* factory) {
    struct DeleteFactory {
        void operator()(MemberFactory* made) const noexcept { delete made; }
    };
    std::unique_ptr<MemberFactory, DeleteFactory> held(factory);
    const idstring id = member_name(name);
    made_.push_back(factory);
    try {
        add(id, factory);
    } catch (...) {
        made_.pop_back();
        throw;
    }
    held.release();
}

}  // namespace kst::script
