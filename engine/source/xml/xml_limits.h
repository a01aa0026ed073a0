#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "script/idstring.h"

namespace kst {

// Bounds on what one parse may cost. Legitimate documents stay far below them; a hostile or broken one ends
// with an error naming the file and line instead of exhausting the stack, the memory or the time.
struct XMLLimits {
    uint32_t max_element_depth = 256;                // elements open at once, across includes; also tree walks
    uint32_t max_include_depth = 16;                 // includes open at once
    uint32_t max_includes = 1024;                    // includes met in one top-level parse
    uint64_t max_expansion_bytes = 1u << 20;         // one macro expansion result
    uint64_t max_total_expansion_bytes = 64u << 20;  // all macro expansion output of one top-level parse
    uint32_t max_substitutions = 10000;              // replacements of one macro in one text
    uint32_t max_reread_rounds = 1024;               // times one text run is read again after expansion
    uint64_t max_document_bytes = 256u << 20;        // size of one document
    // Work, counted as it is done, in one top-level parse with everything it includes:
    uint64_t max_expansion_work_bytes = 256u << 20;  // bytes macro expansion scans, writes or moves
    uint64_t max_evaluation_steps = 2u << 20;        // expression macros: characters compiled plus items run
    uint64_t max_nodes = 500000;                     // nodes added to trees, parsed or copied by includes
    uint64_t max_included_bytes = 64u << 20;         // text that includes read
    uint64_t max_reader_steps = 256u << 20;          // path characters, xpointer steps and nodes visited, cache items
    uint32_t max_cache_value_ratio = 64;  // texts and parameter values read from a parse cache, per byte of it
};

// The process-wide limits, fixed at start-up (tests may lower them).
XMLLimits& xml_limits();

// Running totals of one top-level parse, shared with the documents that its includes load.
struct XMLParseBudget {
    uint32_t element_depth = 0;
    uint32_t include_count = 0;
    uint64_t expansion_bytes = 0;
    uint64_t expansion_work_bytes = 0;
    uint64_t evaluation_steps = 0;
    uint64_t nodes = 0;
    uint64_t included_bytes = 0;
    uint64_t reader_steps = 0;
    uint64_t cache_value_bytes = 0;  // texts and parameter values of a parse cache, each counted as its own copy
    // Normalised paths of the documents being parsed, outermost first, for cycle detection.
    std::vector<std::string> open_documents;
    // How many ".." steps the outermost document's own path begins with: includes may climb no higher.
    int allowed_parent_steps = 0;
};

class XMLDefineTable;
class XMLDocument;
class XMLReader;

using XMLEntityTable = std::map<script::idstring, std::string>;

// What the element parser, macro expansion and includes need while one document is read.
struct XMLParseContext {
    XMLReader& reader;
    std::string path;
    XMLEntityTable& entities;
    bool* error_flag;
    XMLDefineTable* defines;
    XMLDocument* document;
    XMLParseBudget* budget;
};

// The work meter of a parse: adds amount to the running total budget.*spent and, once the total passes
// xml_limits().*limit, ends the document with "<what> over the limit of <limit>" naming the file and line.
// Every loop of the reader whose length follows its input charges it as it goes.
void charge_work(XMLParseContext& context, uint64_t XMLParseBudget::*spent, uint64_t XMLLimits::*limit, uint64_t amount,
                 const char* what);
// The steps no other total counts: path characters, xpointer steps and the nodes they visit.
void charge_steps(XMLParseContext& context, uint64_t amount);

// The meter for readers without a parse context (the parse cache): adds amount to the total and gives the
// message of the limit it passed, or an empty text.
std::string add_work(XMLParseBudget& budget, uint64_t XMLParseBudget::*spent, uint64_t XMLLimits::*limit,
                     uint64_t amount, const char* what);

}  // namespace kst
