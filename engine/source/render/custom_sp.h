#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "render/render_type_ids.h"
#include "script/idstring.h"
#include "utility/kept_reference.h"
#include "utility/persistent_object.h"

namespace kst {

struct Matrix4;
struct Vector3;

// What the list-valued variables hold is the device's; nothing in the engine creates them.
using CustomArray = std::vector<const void*>;

// Named values for shaders, looked up by name. This base has no variables: every query answers its default
// and there is no kind for any name.
class CustomSP : public RTTI {
public:
    static constexpr uint32_t class_type_id = type_ids::custom_sp;
    // What variable_kind answers for a name without a variable.
    static constexpr uint32_t no_kind = 8;
    static constexpr uint32_t float_kind = 0;
    static constexpr uint32_t vector3_kind = 1;
    static constexpr uint32_t matrix_kind = 2;
    static constexpr uint32_t object_a_kind = 3;
    static constexpr uint32_t object_b_kind = 4;

    ~CustomSP() override;
    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;

    virtual const CustomArray& get_array_a(script::idstring name);
    virtual const CustomArray& get_array_b(script::idstring name);
    virtual const CustomArray& get_array_c(script::idstring name);
    virtual float get_float(script::idstring name);
    virtual const Vector3& get_vector3(script::idstring name);
    virtual const Matrix4& get_matrix(script::idstring name);
    virtual const void* get_object_a(script::idstring name);
    virtual const void* get_object_b(script::idstring name);
    virtual uint32_t variable_kind(script::idstring name) = 0;
};

// Several sources seen as one: each name is answered by the first source in the list that has a variable of
// that name. Which source that is gets remembered per name, so adding a source later does not take a name
// over from the one that answered it before; removing a source forgets every name. Sources are not owned: a
// persistent one (a material, a custom parameter source) that is deleted while listed is no longer asked, as if
// removed, and its entry is dropped by the next search, removal or replacement (or an addition that finds the list
// doubled), and so is a combiner (a model's block owns one); any other is kept alive by the host. A null source is
// never listed. A source is told by the object: an object made where a gone source was is another source. A source
// has one entry however it came: listed by add_source, put in place by replace_source, or both; each way is
// counted apart and taken back by its own call. Combiners among the sources are searched as part of one walk, to
// any depth, on a stack of the walk's own: a way back to a combiner the walk is already searching (a loop) has no
// source to give, and what a walk finds after meeting a loop is not remembered, so that combiners listing one
// another answer the same whichever is asked first.
class CustomSPCombiner : public CustomSP, public Watchable {
public:
    static constexpr uint32_t class_type_id = type_ids::custom_sp_combiner;

    CustomSPCombiner() = default;
    // The list and what it remembers; not the other's queries in progress.
    CustomSPCombiner(const CustomSPCombiner& other);
    CustomSPCombiner& operator=(const CustomSPCombiner& other);
    // A query still asking a source when its answer ends the combiner answers the default.
    ~CustomSPCombiner() override;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;

    // A null source, or one already added, changes nothing: a source listed twice would go on answering after
    // it was removed once. A source only put in place by replace_source is now added too, keeping its entry.
    void add_source(CustomSP* source);
    // add_source with the source already held; within the room reserve_entries made it allocates nothing.
    void add_source(const KeptReference<CustomSP>& source);
    // Takes back what add_source listed: the last source takes the removed one's place. A source not added
    // changes nothing, and one also put in place by replace_source keeps its entry there.
    void remove_source(CustomSP* source);
    // The source takes the former one's place and every name is looked up again; nothing when the former is not
    // a live source in the list (the entry of a gone former is dropped in any case). A null former puts the
    // source first; a null source drops the former one's entry (the others keep their order). The former's
    // placing is taken back before its adding: a former also listed the other way keeps an entry, behind the
    // source. A source already listed moves up to the place; a source replaced by itself stays as it was.
    void replace_source(const CustomSP* former, CustomSP* source);
    // Makes room for one more entry (may throw std::bad_alloc, changing nothing): the next replacement by a source
    // already held then allocates nothing.
    void reserve_replacement() { reserve_entries(1); }
    // Makes room for that many more entries (may throw std::bad_alloc, changing nothing): as many replacements or
    // additions of sources already held then allocate nothing.
    void reserve_entries(size_t more);
    // replace_source with the source already held; after reserve_replacement it allocates nothing, so a caller
    // that must not fail part way can make everything it needs first.
    void replace_source(const CustomSP* former, const KeptReference<CustomSP>& source);
    // The listed sources still present, in order.
    std::vector<CustomSP*> sources() const;
    // The entries held: the present sources and gone ones' entries not dropped yet.
    size_t entry_count() const { return sources_.size(); }
    // Whether the source is listed by add_source (not only put in place by replace_source).
    bool is_added(const CustomSP* source) const;
    // The entries that changes to the list have looked at or moved, so that what they cost can be counted.
    uint64_t entries_touched() const { return entries_touched_; }

    const CustomArray& get_array_a(script::idstring name) final;
    const CustomArray& get_array_b(script::idstring name) final;
    const CustomArray& get_array_c(script::idstring name) final;
    float get_float(script::idstring name) final;
    const Vector3& get_vector3(script::idstring name) final;
    const Matrix4& get_matrix(script::idstring name) final;
    const void* get_object_a(script::idstring name) final;
    const void* get_object_b(script::idstring name) final;
    // For a name no source knows: kind 8 and the defaults, as every source answers such a name. So too for a name
    // that only a way back round to this combiner leads to (it is listed among its own sources, itself or through
    // others). A query that a source's answer makes, of this combiner or another, is a query of its own; nested
    // deeper than nested_queries_at_most in queries of this combiner, it answers the defaults, no source asked.
    // Final, so that searching a listed combiner as part of a walk is asking it.
    uint32_t variable_kind(script::idstring name) final;

private:
    // A search through combiners, defined with the queries.
    class Walk;
    // A query of this combiner in progress, for as long as it lives; queries nest when a source's answer asks the
    // combiner again.
    class Query;
    // The note of the innermost walk searching this combiner, by its place in the walk (none: no walk). Walks nest
    // when a source's answer asks a combiner again; each note names the one before it.
    struct Asking {
        Walk* walk = nullptr;
        size_t visit = 0;
    };

    // The source answering the name, never a combiner, or null when none present has it, only a loop leads to
    // it, or a source's answer ended the combiner (which is then touched no more).
    CustomSP* source_for(script::idstring name);
    // The answer of the source having the name, asked by ask, or the fallback when there is none.
    template <typename Answer, typename Ask>
    Answer forwarded(script::idstring name, Answer fallback, Ask ask);
    // How a source came to be listed and where its entry stands; the source held with it tells whether the entry
    // is still the object's.
    struct Listing {
        KeptReference<CustomSP> source;
        bool added = false;
        uint32_t placed = 0;
        size_t place = 0;
    };
    using Listings = std::unordered_map<const CustomSP*, Listing>;

    // Drops the entries of gone sources, the others keeping their order and the names they answer.
    void drop_gone_sources();
    // The listing of a live listed source, or null; a gone source's listing at that address drops gone entries.
    Listing* listing_of(const CustomSP* source);
    // A new entry at the place, with its listing, in the room reserve_entries made.
    Listing& list_at(size_t place, const KeptReference<CustomSP>& source);
    // Tells the listings of the entries from `first` to before `last` where they stand now.
    void renumber(size_t first, size_t last);

    std::map<script::idstring, int32_t> source_cache_;
    std::vector<KeptReference<CustomSP>> sources_;
    // One listing per entry, by the source's address, so that finding whether and where a source is listed costs
    // no walk.
    Listings listings_;
    // Nodes for listings made by reserve_entries, so that listing a source within that room allocates nothing.
    std::vector<Listings::node_type> spare_listings_;
    // drop_gone_sources' table of where each entry moved, kept for its room.
    std::vector<int32_t> moved_to_;
    // The list's length at which an added source drops gone sources' entries first.
    size_t next_drop_at_ = 8;
    // The note of the innermost walk searching this combiner, if any.
    Asking asking_;
    // The innermost query of this combiner in progress, or null.
    Query* query_ = nullptr;
    // Queries nested too deep were cut short within the outermost query in progress.
    bool nesting_cut_ = false;
    // Counts the changes to the list, so that a search tells when a source's code changed it.
    uint64_t changes_ = 0;
    uint64_t entries_touched_ = 0;
    static constexpr int searches_at_most = 8;
    // How deep queries of this combiner nest at most, each asked from within a source's answer to the one before: a
    // source whose answer always asks the combiner back is told the defaults beyond it instead of nesting without
    // end. A walk through listed combiners is one query, however long.
    static constexpr int nested_queries_at_most = 64;
};

}  // namespace kst
