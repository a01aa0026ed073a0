#include "render/custom_sp.h"

#include <algorithm>

#include "core/matrix.h"
#include "core/vector_math.h"

namespace kst {

namespace {

// Never destroyed: sources owned by static objects may still be asked at exit.
const CustomArray& empty_array() {
    static const CustomArray* const empty = new CustomArray;
    return *empty;
}

}  // namespace

CustomSP::~CustomSP() = default;

bool CustomSP::is_a(uint32_t type_id) const { return type_id == class_type_id; }
uint32_t CustomSP::type_id() const { return class_type_id; }

const CustomArray& CustomSP::get_array_a(script::idstring) { return empty_array(); }
const CustomArray& CustomSP::get_array_b(script::idstring) { return empty_array(); }
const CustomArray& CustomSP::get_array_c(script::idstring) { return empty_array(); }
float CustomSP::get_float(script::idstring) { return 0.0f; }
const Vector3& CustomSP::get_vector3(script::idstring) { return Vector3::zero(); }
const Matrix4& CustomSP::get_matrix(script::idstring) { return Matrix4::identity(); }
const void* CustomSP::get_object_a(script::idstring) { return nullptr; }
const void* CustomSP::get_object_b(script::idstring) { return nullptr; }

CustomSPCombiner::CustomSPCombiner(const CustomSPCombiner& other)
    : CustomSP(other),
      Watchable(other),
      source_cache_(other.source_cache_),
      sources_(other.sources_),
      listings_(other.listings_),
      next_drop_at_(other.next_drop_at_) {}

CustomSPCombiner& CustomSPCombiner::operator=(const CustomSPCombiner& other) {
    // Copied whole first and then taken by swaps, which allocate nothing: an assignment short of memory leaves
    // the target as it was.
    CustomSPCombiner copied(other);
    source_cache_.swap(copied.source_cache_);
    sources_.swap(copied.sources_);
    listings_.swap(copied.listings_);
    next_drop_at_ = copied.next_drop_at_;
    ++changes_;
    return *this;
}

CustomSPCombiner::~CustomSPCombiner() {
    for (Asking* query = asking_; query != nullptr; query = query->outer) query->ended = true;
}

bool CustomSPCombiner::is_a(uint32_t type_id) const { return type_id == class_type_id || CustomSP::is_a(type_id); }

uint32_t CustomSPCombiner::type_id() const { return class_type_id; }

void CustomSPCombiner::add_source(CustomSP* source) {
    if (source == nullptr) return;
    const KeptReference<CustomSP> held(source);
    reserve_entries(1);
    add_source(held);
}

void CustomSPCombiner::add_source(const KeptReference<CustomSP>& source) {
    if (source == nullptr) return;
    reserve_entries(1);
    if (Listing* listing = listing_of(source.get())) {
        listing->added = true;
        return;
    }
    // Gone sources' entries are dropped whenever the list has doubled since they last were: a list whose
    // sources die holds at most twice the sources present then, at a constant cost a source added.
    if (sources_.size() >= next_drop_at_) {
        drop_gone_sources();
        next_drop_at_ = std::max<size_t>(2 * sources_.size(), 8);
    }
    list_at(sources_.size(), source).added = true;
    ++changes_;
}

void CustomSPCombiner::remove_source(CustomSP* source) {
    // Only live sources are listed then: an object made where a gone source was is another source.
    drop_gone_sources();
    const auto found = listings_.find(source);
    if (found == listings_.end() || !found->second.added) return;
    found->second.added = false;
    if (found->second.placed > 0) return;
    listings_.erase(found);
    KeptReference<CustomSP>& entry = sources_[place_of(source)];
    entry = sources_.back();
    sources_.pop_back();
    ++changes_;
    source_cache_.clear();
}

void CustomSPCombiner::replace_source(const CustomSP* former, CustomSP* source) {
    // Everything that may run out of memory first: a combiner short of memory is left as it was.
    const KeptReference<CustomSP> held(source);
    reserve_replacement();
    replace_source(former, held);
}

void CustomSPCombiner::reserve_entries(size_t more) {
    const size_t needed = sources_.size() + more;
    // Strictly below the table's load, as an empty table grows at its first insertion.
    const bool listings_fit =
        static_cast<double>(listings_.size() + more) <
        static_cast<double>(listings_.bucket_count()) * static_cast<double>(listings_.max_load_factor());
    if (sources_.capacity() >= needed && moved_to_.capacity() >= needed && listings_fit &&
        spare_listings_.size() >= more) {
        return;
    }
    // Grown by half at least, so that a run of replacements putting sources first costs a constant each.
    const size_t room = std::max<size_t>({needed, sources_.size() + sources_.size() / 2 + 1, 8});
    // Each grown only when short, so that making spare listings costs no copy of the rest.
    if (sources_.capacity() < needed) sources_.reserve(room);
    if (moved_to_.capacity() < needed) moved_to_.reserve(room);
    if (!listings_fit) listings_.reserve(room + 1);
    spare_listings_.reserve(more);
    while (spare_listings_.size() < more) {
        Listings made;
        made.emplace(nullptr, Listing{});
        spare_listings_.push_back(made.extract(made.begin()));
    }
}

void CustomSPCombiner::replace_source(const CustomSP* former, const KeptReference<CustomSP>& source) {
    reserve_entries(1);
    drop_gone_sources();
    size_t place = 0;
    if (former != nullptr) {
        const auto found = listings_.find(former);
        if (found == listings_.end()) return;
        place = place_of(former);
        Listing& listing = found->second;
        if (listing.placed > 0) {
            --listing.placed;
        } else {
            listing.added = false;
        }
        if (!listing.added && listing.placed == 0) {
            listings_.erase(found);
            sources_.erase(sources_.begin() + static_cast<ptrdiff_t>(place));
        }
    } else if (source == nullptr) {
        return;
    }
    if (source != nullptr) {
        const auto found = listings_.find(source.get());
        if (found == listings_.end()) {
            ++list_at(place, source).placed;
        } else {
            ++found->second.placed;
            // Moved up to the place, the entries between moving down one.
            const auto at = sources_.begin() + static_cast<ptrdiff_t>(place_of(source.get()));
            const auto to = sources_.begin() + static_cast<ptrdiff_t>(place);
            if (at > to) std::rotate(to, at, at + 1);
        }
    }
    ++changes_;
    source_cache_.clear();
}

bool CustomSPCombiner::is_added(const CustomSP* source) const {
    const auto found = listings_.find(source);
    return found != listings_.end() && found->second.source != nullptr && found->second.added;
}

CustomSPCombiner::Listing* CustomSPCombiner::listing_of(const CustomSP* source) {
    const auto found = listings_.find(source);
    if (found == listings_.end()) return nullptr;
    if (found->second.source != nullptr) return &found->second;
    // The listed source is gone and another object stands at its address: the gone entries go first.
    drop_gone_sources();
    return nullptr;
}

CustomSPCombiner::Listing& CustomSPCombiner::list_at(size_t place, const KeptReference<CustomSP>& source) {
    Listings::node_type node = std::move(spare_listings_.back());
    spare_listings_.pop_back();
    node.key() = source.get();
    node.mapped() = Listing{source};
    Listing& listing = listings_.insert(std::move(node)).position->second;
    sources_.insert(sources_.begin() + static_cast<ptrdiff_t>(place), source);
    return listing;
}

size_t CustomSPCombiner::place_of(const CustomSP* source) const {
    const auto found = std::find_if(sources_.begin(), sources_.end(),
                                    [source](const KeptReference<CustomSP>& entry) { return entry.get() == source; });
    return size_t(found - sources_.begin());
}

void CustomSPCombiner::drop_gone_sources() {
    // Entries read as none only once their source is gone (a null source is never listed).
    const auto gone = [](const KeptReference<CustomSP>& entry) { return entry == nullptr; };
    if (std::none_of(sources_.begin(), sources_.end(), gone)) return;
    // Within the room reserve_replacement made, this allocates nothing.
    moved_to_.assign(sources_.size(), -1);
    size_t kept = 0;
    for (size_t i = 0; i < sources_.size(); ++i) {
        if (sources_[i] == nullptr) {
            listings_.erase(sources_[i].named());
            continue;
        }
        if (kept != i) sources_[kept] = sources_[i];
        moved_to_[i] = static_cast<int32_t>(kept++);
    }
    sources_.resize(kept);
    ++changes_;
    // Names stay with the sources that answered them; those of a gone source are looked up again.
    for (auto it = source_cache_.begin(); it != source_cache_.end();) {
        const int32_t index = moved_to_[static_cast<size_t>(it->second)];
        if (index < 0) {
            it = source_cache_.erase(it);
        } else {
            it->second = index;
            ++it;
        }
    }
}

std::vector<CustomSP*> CustomSPCombiner::sources() const {
    std::vector<CustomSP*> present;
    for (const KeptReference<CustomSP>& entry : sources_) {
        if (entry != nullptr) present.push_back(entry);
    }
    return present;
}

CustomSP* CustomSPCombiner::source_for(script::idstring name) {
    // Asked again for the name it is asking a source for: it is listed among its own sources, and the walk would
    // go round without end.
    for (const Asking* query = asking_; query != nullptr; query = query->outer) {
        if (query->name == name) return nullptr;
    }
    auto cached = source_cache_.find(name);
    if (cached != source_cache_.end()) {
        if (CustomSP* source = sources_[static_cast<size_t>(cached->second)]) return source;
        // That source is gone: the next one having the name answers now.
        source_cache_.erase(cached);
    }
    // A source's own code may change the list while it answers: the search starts again over the list as it is
    // then, so that the answer is the changed list's; a few times at most, against code that changes it always.
    for (int search = 0; search < searches_at_most; ++search) {
        // The search walks every entry anyway: gone sources' ones are dropped first, so they are walked once.
        drop_gone_sources();
        const uint64_t changes = changes_;
        bool changed = false;
        for (size_t i = 0; i < sources_.size() && !changed; ++i) {
            CustomSP* source = sources_[i];
            if (source == nullptr) continue;
            // The source's answer may end this combiner (its owner let go of it): the query then stops here.
            Asking query{asking_, name};
            asking_ = &query;
            uint32_t kind = no_kind;
            try {
                kind = source->variable_kind(name);
            } catch (...) {
                if (!query.ended) asking_ = query.outer;
                throw;
            }
            if (query.ended) return nullptr;
            asking_ = query.outer;
            // It answers only while still listed where it was and the list did not change meanwhile: a change may
            // have put a source having the name ahead of it.
            const bool still_listed = i < sources_.size() && sources_[i].get() == source;
            changed = !still_listed || changes_ != changes;
            if (changed || kind == no_kind) continue;
            source_cache_.emplace(name, static_cast<int32_t>(i));
            return source;
        }
        // Not remembered: a source added later may have the name.
        if (!changed) return nullptr;
    }
    return nullptr;
}

template <typename Answer, typename Ask>
Answer CustomSPCombiner::forwarded(script::idstring name, Answer fallback, Ask ask) {
    CustomSP* source = source_for(name);
    if (source == nullptr) return fallback;
    // A remembered source may be this combiner or list it: asked again for the name meanwhile, this combiner
    // answers the default instead of forwarding round without end.
    Asking query{asking_, name};
    asking_ = &query;
    try {
        Answer answer = ask(*source);
        // The source's answer may have ended this combiner: nothing of it is touched then.
        if (!query.ended) asking_ = query.outer;
        return answer;
    } catch (...) {
        if (!query.ended) asking_ = query.outer;
        throw;
    }
}

const CustomArray& CustomSPCombiner::get_array_a(script::idstring name) {
    return forwarded<const CustomArray&>(
        name, empty_array(), [name](CustomSP& source) -> const CustomArray& { return source.get_array_a(name); });
}

const CustomArray& CustomSPCombiner::get_array_b(script::idstring name) {
    return forwarded<const CustomArray&>(
        name, empty_array(), [name](CustomSP& source) -> const CustomArray& { return source.get_array_b(name); });
}

const CustomArray& CustomSPCombiner::get_array_c(script::idstring name) {
    return forwarded<const CustomArray&>(
        name, empty_array(), [name](CustomSP& source) -> const CustomArray& { return source.get_array_c(name); });
}

float CustomSPCombiner::get_float(script::idstring name) {
    return forwarded<float>(name, 0.0f, [name](CustomSP& source) { return source.get_float(name); });
}

const Vector3& CustomSPCombiner::get_vector3(script::idstring name) {
    return forwarded<const Vector3&>(name, Vector3::zero(),
                                     [name](CustomSP& source) -> const Vector3& { return source.get_vector3(name); });
}

const Matrix4& CustomSPCombiner::get_matrix(script::idstring name) {
    return forwarded<const Matrix4&>(name, Matrix4::identity(),
                                     [name](CustomSP& source) -> const Matrix4& { return source.get_matrix(name); });
}

const void* CustomSPCombiner::get_object_a(script::idstring name) {
    return forwarded<const void*>(name, nullptr, [name](CustomSP& source) { return source.get_object_a(name); });
}

const void* CustomSPCombiner::get_object_b(script::idstring name) {
    return forwarded<const void*>(name, nullptr, [name](CustomSP& source) { return source.get_object_b(name); });
}

uint32_t CustomSPCombiner::variable_kind(script::idstring name) {
    return forwarded<uint32_t>(name, no_kind, [name](CustomSP& source) { return source.variable_kind(name); });
}

}  // namespace kst
