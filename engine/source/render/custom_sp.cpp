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

// One search for a name through a combiner and the combiners listed below it, to any depth: walked on a stack of
// its own, never on the thread's. Each combiner entered keeps a note of the walk until the walk ends, so that
// meeting it again tells a way back round (a loop) from a combiner searched already, and so that its end while a
// source answers is told to the walk.
class CustomSPCombiner::Walk {
public:
    explicit Walk(script::idstring name) : name_(name) {}
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk() {
        for (const Visit& visit : visits_) {
            if (!visit.ended) visit.combiner->asking_ = visit.outer;
        }
    }

    // The source answering the name for the combiner, never a combiner; null when there is none or the
    // combiner ended meanwhile.
    CustomSP* answering(CustomSPCombiner& first);

    // Told by a combiner ending while it has the note: gives the note before it.
    Asking ended(size_t visit) {
        visits_[visit].ended = true;
        ended_ = true;
        return visits_[visit].outer;
    }

private:
    // What a combiner's search is at: its remembered source is asked, or its entries are.
    enum class Stage {
        entered,
        remembered,
        searching
    };
    struct Visit {
        CustomSPCombiner* combiner;
        Asking outer;
        // Whoever asked it is searching, so it answers a remembered source only when that source has the name.
        bool kind_needed = false;
        Stage stage = Stage::entered;
        bool ended = false;
        // Off the way down: searched with no source found, or to be searched again when met (it gave a source, or
        // its search was cut short).
        bool left = false;
        bool search_again = false;
        int search = 0;
        // The combiner's changes when the search began, or when it was left.
        uint64_t changes = 0;
        size_t entry = 0;
        CustomSP* asked = nullptr;
    };
    // What a visit does next: asks a source (a combiner is entered), or is done with its answer.
    struct Step {
        CustomSP* asked = nullptr;
        bool kind_needed = false;
        CustomSP* answer = nullptr;
    };

    // Enters the combiner, or gives false when it has nothing new to give: the walk is searching it already (a
    // loop), or searched it without finding the name and its list has not changed since.
    bool enter(CustomSPCombiner& combiner, bool kind_needed);
    // Goes on with the visit, given the answer to what it asked last (the source having the name, or null).
    Step resume(Visit& visit, CustomSP* answer);
    Step search_from_start(Visit& visit);
    Step ask_next_entry(Visit& visit);
    // After a combiner's end while a source answered: the ended combiner nearest the first and those below it leave
    // the way with no source found. False when the first combiner ended.
    bool cut_at_ended();

    static Step asking(CustomSP* source, bool kind_needed) { return Step{source, kind_needed, nullptr}; }
    static Step done(CustomSP* answer) { return Step{nullptr, false, answer}; }

    script::idstring name_;
    // Every combiner entered, each once, in the order entered.
    std::vector<Visit> visits_;
    // The visits on the way down, the first combiner's first.
    std::vector<size_t> way_;
    bool met_loop_ = false;
    bool ended_ = false;
};

CustomSP* CustomSPCombiner::Walk::answering(CustomSPCombiner& first) {
    enter(first, false);
    // The answer to what the visit on top of the way asked last.
    CustomSP* answer = nullptr;
    while (true) {
        const size_t top = way_.back();
        const Step step = resume(visits_[top], answer);
        if (step.asked == nullptr) {
            Visit& left = visits_[top];
            left.left = true;
            left.search_again = step.answer != nullptr;
            left.changes = left.combiner->changes_;
            way_.pop_back();
            if (way_.empty()) return step.answer;
            answer = step.answer;
            continue;
        }
        if (auto* combiner = dynamic_cast<CustomSPCombiner*>(step.asked)) {
            // Entered, it answers when done; else it has no source to give.
            answer = nullptr;
            enter(*combiner, step.kind_needed);
            continue;
        }
        const uint32_t kind = step.asked->variable_kind(name_);
        answer = kind != no_kind ? step.asked : nullptr;
        if (ended_) {
            ended_ = false;
            if (!cut_at_ended()) return nullptr;
            if (way_.back() != top) answer = nullptr;
        }
    }
}

bool CustomSPCombiner::Walk::enter(CustomSPCombiner& combiner, bool kind_needed) {
    if (combiner.asking_.walk == this) {
        Visit& visit = visits_[combiner.asking_.visit];
        if (!visit.left) {
            met_loop_ = true;
            return false;
        }
        if (!visit.search_again && visit.changes == combiner.changes_) return false;
        visit.left = false;
        visit.stage = Stage::entered;
        visit.kind_needed = kind_needed;
        way_.push_back(combiner.asking_.visit);
        return true;
    }
    visits_.push_back(Visit{&combiner, combiner.asking_, kind_needed});
    combiner.asking_ = Asking{this, visits_.size() - 1};
    way_.push_back(visits_.size() - 1);
    return true;
}

CustomSPCombiner::Walk::Step CustomSPCombiner::Walk::resume(Visit& visit, CustomSP* answer) {
    CustomSPCombiner& combiner = *visit.combiner;
    switch (visit.stage) {
        case Stage::entered: {
            const auto cached = combiner.source_cache_.find(name_);
            if (cached != combiner.source_cache_.end()) {
                if (CustomSP* source = combiner.sources_[static_cast<size_t>(cached->second)]) {
                    visit.stage = Stage::remembered;
                    // Passed on as a query, a remembered source answers without being asked for its kind.
                    if (!visit.kind_needed && dynamic_cast<CustomSPCombiner*>(source) == nullptr) return done(source);
                    return asking(source, visit.kind_needed);
                }
                // That source is gone: the next one having the name answers now.
                combiner.source_cache_.erase(cached);
            }
            visit.search = 0;
            return search_from_start(visit);
        }
        case Stage::remembered: return done(answer);
        case Stage::searching: break;
    }
    // It answers only while still listed where it was and the list did not change meanwhile: a change may have put
    // a source having the name ahead of it.
    const bool still_listed =
        visit.entry < combiner.sources_.size() && combiner.sources_[visit.entry].get() == visit.asked;
    const bool changed = !still_listed || combiner.changes_ != visit.changes;
    if (changed) {
        // A source's own code may change the list while it answers: the search starts again over the list as it is
        // then, so that the answer is the changed list's; a few times at most, against code that changes it always.
        return ++visit.search < searches_at_most ? search_from_start(visit) : done(nullptr);
    }
    if (answer == nullptr) {
        ++visit.entry;
        return ask_next_entry(visit);
    }
    // What a way round a loop gave may differ when another combiner of the loop is asked first: not remembered.
    if (!met_loop_) combiner.source_cache_.emplace(name_, static_cast<int32_t>(visit.entry));
    return done(answer);
}

CustomSPCombiner::Walk::Step CustomSPCombiner::Walk::search_from_start(Visit& visit) {
    // The search walks every entry anyway: gone sources' ones are dropped first, so they are walked once.
    visit.combiner->drop_gone_sources();
    visit.stage = Stage::searching;
    visit.changes = visit.combiner->changes_;
    visit.entry = 0;
    return ask_next_entry(visit);
}

CustomSPCombiner::Walk::Step CustomSPCombiner::Walk::ask_next_entry(Visit& visit) {
    const std::vector<KeptReference<CustomSP>>& sources = visit.combiner->sources_;
    while (visit.entry < sources.size() && sources[visit.entry] == nullptr) ++visit.entry;
    // Not remembered: a source added later may have the name.
    if (visit.entry == sources.size()) return done(nullptr);
    visit.asked = sources[visit.entry];
    return asking(visit.asked, true);
}

bool CustomSPCombiner::Walk::cut_at_ended() {
    const auto ended = std::find_if(way_.begin(), way_.end(), [this](size_t visit) { return visits_[visit].ended; });
    if (ended == way_.begin()) return false;
    for (auto below = ended; below != way_.end(); ++below) {
        visits_[*below].left = true;
        visits_[*below].search_again = true;
    }
    way_.erase(ended, way_.end());
    return true;
}

// Taken back when it ends, by return or by exception, unless the combiner ended meanwhile.
class CustomSPCombiner::Query {
public:
    explicit Query(CustomSPCombiner& combiner)
        : combiner_(combiner), outer_(combiner.query_), depth_(outer_ != nullptr ? outer_->depth_ + 1 : 1) {
        combiner.query_ = this;
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    ~Query() {
        if (ended_) return;
        combiner_.query_ = outer_;
        if (outer_ == nullptr) combiner_.nesting_cut_ = false;
    }

    // 1 for a query asked from outside the combiner's queries.
    int depth() const { return depth_; }
    // Told by the combiner ending while the query is in progress: gives the query before it.
    Query* ended() {
        ended_ = true;
        return outer_;
    }

private:
    CustomSPCombiner& combiner_;
    Query* const outer_;
    const int depth_;
    bool ended_ = false;
};

CustomSPCombiner::~CustomSPCombiner() {
    for (Asking note = asking_; note.walk != nullptr;) note = note.walk->ended(note.visit);
    for (Query* query = query_; query != nullptr;) query = query->ended();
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
    // An object made where a gone source was is another source: its listing is not the gone one's.
    Listing* listing = listing_of(source);
    if (listing == nullptr || !listing->added) return;
    listing->added = false;
    if (listing->placed > 0) return;
    const size_t place = listing->place;
    listings_.erase(source);
    sources_[place] = sources_.back();
    sources_.pop_back();
    if (place < sources_.size()) renumber(place, place + 1);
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
    if (former != nullptr && former == source.get()) return;
    size_t place = 0;
    if (former != nullptr) {
        const auto found = listings_.find(former);
        if (found == listings_.end()) return;
        Listing& listing = found->second;
        place = listing.place;
        if (listing.placed > 0) {
            --listing.placed;
        } else {
            listing.added = false;
        }
        if (!listing.added && listing.placed == 0) {
            listings_.erase(found);
            sources_.erase(sources_.begin() + static_cast<ptrdiff_t>(place));
            renumber(place, sources_.size());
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
            const size_t at = found->second.place;
            if (at > place) {
                std::rotate(sources_.begin() + static_cast<ptrdiff_t>(place),
                            sources_.begin() + static_cast<ptrdiff_t>(at),
                            sources_.begin() + static_cast<ptrdiff_t>(at + 1));
                renumber(place, at + 1);
            }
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
    renumber(place, sources_.size());
    return listing;
}

void CustomSPCombiner::renumber(size_t first, size_t last) {
    for (size_t place = first; place < last; ++place) listings_.find(sources_[place].named())->second.place = place;
    entries_touched_ += last - first;
}

void CustomSPCombiner::drop_gone_sources() {
    // Entries read as none only once their source is gone (a null source is never listed).
    const auto gone = [](const KeptReference<CustomSP>& entry) { return entry == nullptr; };
    const auto first_gone = std::find_if(sources_.begin(), sources_.end(), gone);
    entries_touched_ += size_t(first_gone - sources_.begin());
    if (first_gone == sources_.end()) return;
    const size_t first = size_t(first_gone - sources_.begin());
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
    entries_touched_ += sources_.size();
    sources_.resize(kept);
    renumber(first, kept);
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
    // A remembered source other than a combiner answers at once.
    const auto cached = source_cache_.find(name);
    if (cached != source_cache_.end()) {
        CustomSP* source = sources_[static_cast<size_t>(cached->second)];
        if (source != nullptr && dynamic_cast<CustomSPCombiner*>(source) == nullptr) return source;
    }
    Walk walk(name);
    return walk.answering(*this);
}

template <typename Answer, typename Ask>
Answer CustomSPCombiner::forwarded(script::idstring name, Answer fallback, Ask ask) {
    const Query query(*this);
    // Once cut, every query nested in the same outermost one answers the defaults, so that a source asked twice a
    // query (searched, then asked) costs no more than the depth.
    if (query.depth() > nested_queries_at_most) nesting_cut_ = true;
    if (nesting_cut_ && query.depth() > 1) return fallback;
    // The source may end this combiner while it answers: nothing of the combiner is touched then.
    CustomSP* source = source_for(name);
    return source != nullptr ? ask(*source) : fallback;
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
