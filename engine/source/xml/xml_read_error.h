#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/errors.h"
#include "utility/disk_error.h"

namespace kst {

// Where an include was written: the href as the including document gives it, and that document's path.
struct IncludeSite {
    std::string href;
    std::string document;
};

// A document whose first bytes the reader cannot take. The text is the reader's own; the kind and the archive's
// name are kept with it, so that callers need not read them back out of the text. Raised from an included file,
// it also carries the include that named the file.
class XMLReadError : public ErrorWithCStack {
public:
    enum class Kind : uint8_t {
        too_short,             // "Archive <name> empty": fewer than 4 bytes, too few to tell the encoding
        unknown_encoding,      // "Error in archive <name>": four zero bytes
        unsupported_encoding,  // "Error in archive <name> EBCDIC not supported"
    };

    XMLReadError(Kind kind, const std::string& archive_name);
    XMLReadError(const XMLReadError&) = default;
    XMLReadError& operator=(const XMLReadError&) = default;
    ~XMLReadError() override;

    Kind kind() const noexcept { return kind_; }
    const std::string& archive_name() const noexcept { return archive_name_; }
    // The include that named the file, the innermost one when includes nest; none for a document read itself.
    const std::optional<IncludeSite>& include_site() const noexcept { return include_site_; }

    // The same error, met through the include at `site`.
    XMLReadError through_include(IncludeSite site) const;

private:
    Kind kind_;
    std::string archive_name_;
    std::optional<IncludeSite> include_site_;
};

// A refusal of the file system met while an included file was opened: the refusal as it was, with the include
// that named the file (the innermost one when includes nest).
class IncludeError : public DiskError {
public:
    IncludeError(const DiskError& refusal, IncludeSite site);
    IncludeError(const IncludeError&) = default;
    IncludeError& operator=(const IncludeError&) = default;
    ~IncludeError() override;

    const IncludeSite& site() const noexcept { return site_; }

private:
    IncludeSite site_;
};

// An included file that ends before its document does: the archive's range error as it was (its text names the
// file's archive), with the include that named the file (the innermost one when includes nest).
class IncludeRangeError : public std::range_error {
public:
    IncludeRangeError(const std::range_error& cut, IncludeSite site);
    IncludeRangeError(const IncludeRangeError&) = default;
    IncludeRangeError& operator=(const IncludeRangeError&) = default;
    ~IncludeRangeError() override;

    const IncludeSite& site() const noexcept { return site_; }

private:
    IncludeSite site_;
};

}  // namespace kst
