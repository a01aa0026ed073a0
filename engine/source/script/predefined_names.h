#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "script/idstring.h"

namespace kst::script {

namespace predefined_detail {

enum PredefinedIndex : uint32_t {
    predefined_none_ = 0,
#define KST_PREDEFINED_NAME(text) predefined_##text,
#include "script/predefined_names.def"
#undef KST_PREDEFINED_NAME
    predefined_end_
};

}  // namespace predefined_detail

// The predefined names get fixed ids: the process-wide table interns them right after the empty text, so
// these constants are valid in any static initialiser. No code relies on the numbers, only on equality.
#define KST_PREDEFINED_NAME(text) \
    inline constexpr idstring id_##text = idstring::from_id(predefined_detail::predefined_##text);
#include "script/predefined_names.def"
#undef KST_PREDEFINED_NAME

inline constexpr uint32_t predefined_name_count = predefined_detail::predefined_end_ - 1;

// The texts of the predefined names; entry i is the text of id i + 1.
inline constexpr std::array<std::string_view, predefined_name_count> predefined_name_texts = {
#define KST_PREDEFINED_NAME(text) std::string_view(#text),
#include "script/predefined_names.def"
#undef KST_PREDEFINED_NAME
};

// Interns the predefined names into a table that holds only the empty text, checking that each gets its id.
void intern_predefined_names(IdStringTable& table);

}  // namespace kst::script
