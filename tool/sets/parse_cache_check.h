#pragma once

#include <string>

namespace kst {
class XMLDocument;
}

namespace sheetcook {

// Makes the document read its text when the parse cache beside it would be taken (it is not older than the text
// and has the reader's version, in the mount that answers for the document, where the load looks) but cannot be
// read: a warning names the cache as the operating system knows it, the file as `user_file` and the problem. A
// damaged cache would otherwise cost a file that is at hand.
void pass_over_unusable_parse_cache(kst::XMLDocument& document, const std::string& document_path,
                                    const std::string& user_file);

}  // namespace sheetcook
