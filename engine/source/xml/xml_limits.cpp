/*
 * Counts parse work against shared limits: a charge adds to the budget counter its member pointer
 * picks, and a total past the limit becomes a reader error.
 */
#include "xml/xml_limits.h"

#include "xml/xml_reader.h"

namespace kst {

XMLLimits& xml_limits() {
    static XMLLimits limits;
    return limits;
}

std::string add_work(XMLParseBudget& budget, uint64_t XMLParseBudget::*spent, uint64_t XMLLimits::*limit,
                     uint64_t amount, const char* what) {
    const uint64_t bound = xml_limits().*limit;
    uint64_t& total = budget.*spent;
    total += amount;
    // Empty means within the limit: with a bound of 10, a total of 10 passes and 11 gives the
    // message, the excess staying counted.
    if (total <= bound) return std::string();
    return std::string(what) + " over the limit of " + std::to_string(bound);
}

void charge_work(XMLParseContext& context, uint64_t XMLParseBudget::*spent, uint64_t XMLLimits::*limit, uint64_t amount,
                 const char* what) {
    // Without a budget, work is neither counted nor limited.
    if (!context.budget) return;
    const std::string message = add_work(*context.budget, spent, limit, amount, what);
    if (!message.empty()) context.reader.throw_error(message);
}

void charge_steps(XMLParseContext& context, uint64_t amount) {
    charge_work(context, &XMLParseBudget::reader_steps, &XMLLimits::max_reader_steps, amount, "Reader steps");
}

}  // namespace kst
