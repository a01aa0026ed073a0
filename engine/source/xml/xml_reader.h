#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kst {

class Archive;

// Text encodings of an XML document, decided from its first four bytes.
enum XMLEncoding : uint32_t {
    XML_ENCODING_UTF8 = 0,
    XML_ENCODING_BYTES = 1,  // ISO-8859-1; the XML declaration may switch it to UTF-8
    XML_ENCODING_UTF16LE = 2,
    XML_ENCODING_UTF16BE = 3,
    XML_ENCODING_UCS4LE = 4,
    XML_ENCODING_UCS4BE = 5,
};

// Decodes one XML document into code points with line counting, removes comments, offers a push-back stack
// and reads the prolog. The document's bytes are read once into memory and decoded from there; running past
// their end raises the same range error as reading past the end of the archive.
//
// A character is a signed 32-bit value; 0 is the end of input to every caller. Negative characters come only
// from push_back_text: single bytes of already encoded UTF-8 text.
class XMLReader {
public:
    // Reads the archive from its position to its end.
    XMLReader(Archive& archive, uint32_t encoding);
    // A document held in memory, named like the archive it came from.
    XMLReader(std::string archive_name, std::string bytes, uint32_t encoding);

    static uint32_t detect_encoding(Archive& archive);
    static uint32_t detect_encoding(const std::string& archive_name, const uint8_t* bytes, size_t size);

    int32_t read_char();
    int32_t next_char();
    void unget(int32_t c) { pushback.push_back(c); }
    void push_back_text(const std::string& text);

    [[noreturn]] void throw_error(const char* message) const;
    [[noreturn]] void throw_error(const std::string& message) const;

    // Reads up to the "<" of the root element and leaves the reader just before it.
    void parse_prolog();

    void write_char(Archive& out, int32_t c) const;

    const std::string& archive_name() const { return archive_name_; }

    uint32_t line = 1;
    uint32_t encoding;
    Archive* archive = nullptr;
    bool skip_comments = true;
    std::vector<int32_t> pushback;

private:
    [[noreturn]] void throw_past_end() const;
    uint8_t fetch_byte();
    uint32_t fetch_unit16();
    uint32_t fetch_unit32();
    bool at_end() const { return position_ >= bytes_.size(); }

    std::string archive_name_;
    std::string bytes_;
    size_t position_ = 0;
};

// Character classes shared by the prolog and the element parser.
inline bool xml_is_space(int32_t c) { return c == 9 || c == 10 || c == 32; }
inline bool xml_is_name_start(int32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
inline bool xml_is_name_char(int32_t c) { return xml_is_name_start(c) || (c >= '0' && c <= '9') || c == ':'; }

// Appends one character to a UTF-8 text: a negative character is a single byte of already encoded text.
void xml_append_char(std::string& text, int32_t c);

}  // namespace kst
