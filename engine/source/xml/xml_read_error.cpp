/*
 * Builds the errors for a document that cannot be read. The message is composed once, from the
 * kind of failure and the archive's name; an error met through an include is a copy of the
 * original with the include's site added, so its text stays the same.
 */
#include "xml/xml_read_error.h"

#include <utility>

namespace kst {

namespace {

std::string read_error_text(XMLReadError::Kind kind, const std::string& archive_name) {
    switch (kind) {
        case XMLReadError::Kind::too_short: return "Archive " + archive_name + " empty";
        case XMLReadError::Kind::unknown_encoding: return "Error in archive " + archive_name;
        case XMLReadError::Kind::unsupported_encoding:
            return "Error in archive " + archive_name + " EBCDIC not supported";
    }
    return "Error in archive " + archive_name;
}

}  // namespace

XMLReadError::XMLReadError(Kind kind, const std::string& archive_name)
    : ErrorWithCStack(read_error_text(kind, archive_name)), kind_(kind), archive_name_(archive_name) {}

XMLReadError::~XMLReadError() = default;

// Works on a copy, so the error it is called on is left unchanged; a site that error already
// carried is replaced in the copy.
XMLReadError XMLReadError::through_include(IncludeSite site) const {
    XMLReadError met = *this;
    met.include_site_ = std::move(site);
    return met;
}

IncludeError::IncludeError(const DiskError& refusal, IncludeSite site) : DiskError(refusal), site_(std::move(site)) {}

IncludeError::~IncludeError() = default;

IncludeRangeError::IncludeRangeError(const std::range_error& cut, IncludeSite site)
    : std::range_error(cut), site_(std::move(site)) {}

IncludeRangeError::~IncludeRangeError() = default;

}  // namespace kst
