/*
 * Turns the bytes of a document into code points and brings the reader to its root element. The
 * bytes are copied into memory on construction and decoded by read_char according to the encoding
 * found from the first four bytes; next_char sits on top of it and drops comments, and
 * parse_prolog uses next_char to pass the XML declaration and a document type. All reading shares
 * one push-back stack, which is emptied before any new byte is decoded, so lookahead can be undone
 * by pushing characters back in reverse order. The encoding may change once during the prolog, so
 * parse_prolog has to run before any content is read.
 */
#include "xml/xml_reader.h"

#include <cstdio>
#include <stdexcept>

#include "core/errors.h"
#include "core/utf8.h"
#include "utility/archive.h"
#include "xml/xml_read_error.h"

namespace kst {

namespace {

// Takes everything from the archive's current position to its end. A position at or past the end
// gives an empty string, and the test keeps the unsigned subtraction from wrapping.
std::string read_rest(Archive& archive) {
    std::string bytes;
    uint64_t size = archive.size();
    uint64_t position = archive.position();
    if (size > position) {
        bytes.resize(size_t(size - position));
        // The read is bounded by the archive's size; a store that ends early delivers fewer bytes.
        uint32_t delivered = archive.checked_read(bytes.data(), uint32_t(bytes.size()));
        // Cuts off the zero bytes that the first resize added beyond what arrived; they would
        // otherwise decode as character 0, which callers take for the end of input.
        bytes.resize(delivered);
    }
    return bytes;
}

}  // namespace

void xml_append_char(std::string& text, int32_t c) {
    if (c >= 0 && c < 0x80) {
        text.push_back(char(c));
        return;
    }
    // A negative value is one byte of finished UTF-8, so it is stored without encoding it again:
    // -61 becomes the byte 0xC3.
    if (c < 0) {
        text.push_back(char(uint8_t(c)));
        return;
    }
    uint8_t buffer[4];
    uint8_t* end = utf8_encode(c, buffer);
    text.append(reinterpret_cast<const char*>(buffer), size_t(end - buffer));
}

XMLReader::XMLReader(Archive& source, uint32_t encoding_code)
    : encoding(encoding_code), archive(&source), archive_name_(source.name()), bytes_(read_rest(source)) {}

XMLReader::XMLReader(std::string archive_name, std::string bytes, uint32_t encoding_code)
    : encoding(encoding_code), archive_name_(std::move(archive_name)), bytes_(std::move(bytes)) {}

// Looks at the first four bytes, then puts the position back, so that a reader constructed on the
// archive afterwards still starts where the caller left it. A read that delivers fewer than four
// bytes is refused by the overload below.
uint32_t XMLReader::detect_encoding(Archive& source) {
    uint8_t b[4] = {0, 0, 0, 0};
    if (source.size() < 4) throw XMLReadError(XMLReadError::Kind::too_short, source.name());
    uint64_t position = source.position();
    source.set_position(0, 0);
    uint32_t got = source.checked_read(b, 4);
    source.set_position(int64_t(position), 0);
    return detect_encoding(source.name(), b, got);
}

// The order of the tests matters. FF FE 00 00 has to be tried before FF FE, which is its prefix.
// Without a mark, the zero bytes around the first characters decide: 3C 00 3F 00 is UTF-16LE, 00
// 3C 00 3F is UTF-16BE and 3C 00 00 00 is UCS-4LE. Whatever matches nothing is read as single
// bytes, which the XML declaration can still turn into UTF-8.
uint32_t XMLReader::detect_encoding(const std::string& archive_name, const uint8_t* b, size_t size) {
    if (size < 4) throw XMLReadError(XMLReadError::Kind::too_short, archive_name);
    if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return XML_ENCODING_UTF8;
    if (b[0] == 0xEF && b[1] == 0xBB) return XML_ENCODING_BYTES;
    if (b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) return XML_ENCODING_UCS4LE;
    if (b[0] == 0xFF && b[1] == 0xFE) return XML_ENCODING_UTF16LE;
    if (b[0] == 0xFE && b[1] == 0xFF) return XML_ENCODING_UTF16BE;
    if (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) return XML_ENCODING_UCS4BE;
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] != 0) return XML_ENCODING_UCS4BE;
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0)
        throw XMLReadError(XMLReadError::Kind::unknown_encoding, archive_name);
    if (b[0] == 0 && b[1] != 0 && b[2] == 0) return XML_ENCODING_UTF16BE;
    if (b[0] != 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return XML_ENCODING_UCS4LE;
    if (b[1] == 0 && b[2] != 0 && b[3] == 0) return XML_ENCODING_UTF16LE;
    if (b[0] == 0x4C && b[1] == 0x6F && b[2] == 0xA7 && b[3] == 0x94)
        throw XMLReadError(XMLReadError::Kind::unsupported_encoding, archive_name);
    return XML_ENCODING_BYTES;
}

void XMLReader::throw_past_end() const {
    throw std::range_error("Archive::checked_read() Attempt to read past end of archive '" + archive_name_ + "'");
}

uint8_t XMLReader::fetch_byte() {
    if (at_end()) throw_past_end();
    return uint8_t(bytes_[position_++]);
}

// The position never passes the size, since each fetch checks before it advances, so the
// subtraction cannot wrap. A lone last byte counts as past the end.
uint32_t XMLReader::fetch_unit16() {
    if (bytes_.size() - position_ < 2 || at_end()) throw_past_end();
    uint32_t b0 = uint8_t(bytes_[position_]), b1 = uint8_t(bytes_[position_ + 1]);
    position_ += 2;
    return encoding == XML_ENCODING_UTF16LE ? (b0 | (b1 << 8)) : ((b0 << 8) | b1);
}

uint32_t XMLReader::fetch_unit32() {
    if (bytes_.size() - position_ < 4 || at_end()) throw_past_end();
    uint32_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(bytes_[position_ + size_t(i)]);
    position_ += 4;
    if (encoding == XML_ENCODING_UCS4LE) return b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24);
    return (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

int32_t XMLReader::read_char() {
    // Pushed-back characters skip decoding and line counting, so a line feed that was read,
    // returned and read again is counted once.
    if (!pushback.empty()) {
        int32_t c = pushback.back();
        pushback.pop_back();
        return c;
    }
    int32_t c = 0;
    // Only a character of one byte or one unit can be a line end: an over-long encoding of CR or LF is data.
    bool single = true;
    switch (encoding) {
        case XML_ENCODING_BYTES: c = fetch_byte(); break;
        case XML_ENCODING_UTF8: {
            uint32_t b = fetch_byte();
            single = b < 0x80;
            if (b < 0x80) {
                c = int32_t(b);
            } else if ((b & 0xE0) == 0xC0) {
                // The lead byte gives the high bits and each following byte six more: E2 82 AC
                // becomes 0x2000 + 0x80 + 0x2C = 0x20AC.
                uint32_t b1 = fetch_byte();
                c = int32_t(((b & 0x1F) << 6) | (b1 & 0x3F));
            } else if ((b & 0xF0) == 0xE0) {
                uint32_t b1 = fetch_byte(), b2 = fetch_byte();
                c = int32_t(((b & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
            } else if ((b & 0xF8) == 0xF0) {
                uint32_t b1 = fetch_byte(), b2 = fetch_byte(), b3 = fetch_byte();
                c = int32_t(((b & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F));
            } else {
                c = 0;  // not a lead byte
            }
            break;
        }
        case XML_ENCODING_UTF16LE:
        case XML_ENCODING_UTF16BE: {
            uint32_t u = fetch_unit16();
            if (u >= 0xD800 && u <= 0xDBFF) {
                single = false;
                uint32_t v = fetch_unit16();
                // Each surrogate carries ten bits above an offset of 0x10000: D83D DE00 gives
                // 0xF400 | 0x200 = 0xF600, and so 0x1F600.
                c = int32_t((((u & 0x3FF) << 10) | (v & 0x3FF)) + 0x10000);
            } else {
                c = int32_t(u);
            }
            break;
        }
        default:
            // Four-byte code points come as they are, without line-end folding or line counting.
            return int32_t(fetch_unit32());
    }

    // For example, the UTF-8 bytes C0 8A decode to 10 but leave the line number alone.
    if (!single) return c;
    if (c == 13) {
        // CR, LF and CR LF each read as one line feed.
        size_t mark = position_;
        uint32_t next =
            encoding == XML_ENCODING_UTF16LE || encoding == XML_ENCODING_UTF16BE ? fetch_unit16() : fetch_byte();
        // Only an LF belongs to the CR. Anything else is given back by position and not by unget,
        // because fetch_byte may have taken just the first byte of a longer UTF-8 sequence, and
        // because a second CR must itself be folded and counted.
        if (next != 10) position_ = mark;
        ++line;
        return 10;
    }
    if (c == 10) ++line;
    return c;
}

int32_t XMLReader::next_char() {
    int32_t c = read_char();
    if (c != '<') return c;
    static const int32_t opening[3] = {'!', '-', '-'};
    // Loops because another comment may follow directly; what is returned is the first character
    // outside all of them.
    while (c == '<') {
        if (!skip_comments) return '<';
        int matched = 0;
        for (; matched < 3; ++matched) {
            int32_t d = read_char();
            if (d != opening[matched]) {
                unget(d);
                // Restores the lookahead so it reads in its old order: for "<!-x" the x is pushed
                // first, then "-" and "!", and the next reads give "!", "-", "x".
                for (int k = matched - 1; k >= 0; --k) unget(opening[k]);
                return '<';
            }
        }
        // Inside a comment: a ">" after two or more dashes ends it.
        int dashes = 0;
        for (;;) {
            int32_t d = read_char();
            if (d == 0) throw_error("XML parser: expected -->");
            if (d == '>' && dashes >= 2) break;
            dashes = d == '-' ? dashes + 1 : 0;
        }
        c = read_char();
    }
    return c;
}

void XMLReader::push_back_text(const std::string& text) {
    // Pushed from the last byte to the first, as the stack returns the newest entry first. Bytes
    // from 0x80 up become negative, which xml_append_char turns back into the same byte; zero
    // bytes are dropped because 0 means end of input.
    for (size_t i = text.size(); i-- > 0;) {
        if (text[i] != 0) pushback.push_back(int32_t(int8_t(text[i])));
    }
}

// The line is that of the last character decoded, so lookahead that crossed a line feed already
// reports the next line, even if it was pushed back.
void XMLReader::throw_error(const char* message) const {
    char number[32];
    std::snprintf(number, sizeof number, " (%d): ", int(line));
    throw ErrorWithCStack(archive_name_ + number + message);
}

void XMLReader::throw_error(const std::string& message) const { throw_error(message.c_str()); }

void XMLReader::parse_prolog() {
    int32_t c = next_char();
    // A byte order mark decodes like any character (EF BB BF gives 0xFEFF in UTF-8) and is dropped
    // here.
    if (c == 0xFEFF) c = next_char();
    auto skip_space = [&] {
        while (xml_is_space(c)) c = next_char();
    };

    // A declaration is recognised only at the very start, before any white space is skipped.
    bool declaration = false;
    if (c == '<') {
        int32_t d = next_char();
        if (d == '?') {
            int32_t x[3];
            for (int i = 0; i < 3; ++i) x[i] = next_char();
            auto lower = [](int32_t v) { return v >= 'A' && v <= 'Z' ? v + 32 : v; };
            if (lower(x[0]) == 'x' && lower(x[1]) == 'm' && lower(x[2]) == 'l') {
                declaration = true;
            } else {
                // Another processing instruction is not consumed: "?" and the three characters go
                // back while c stays "<", so the code below hands it to the caller intact.
                for (int i = 2; i >= 0; --i) unget(x[i]);
                unget('?');
            }
        } else {
            unget(d);
        }
    }

    if (declaration) {
        c = next_char();
        skip_space();
        while (c != '?') {
            if (c == 0) break;
            if (!xml_is_name_start(c)) throw_error("Expected > or identifier");
            std::string name;
            while (xml_is_name_char(c)) {
                xml_append_char(name, c);
                c = next_char();
            }
            skip_space();
            std::string value;
            if (c == '=') {
                c = next_char();
                skip_space();
                if (c == '"' || c == '\'') {
                    int32_t quote = c;
                    c = next_char();
                    while (c != quote) {
                        if (c == 0) throw_error(quote == '"' ? " Unmatched \"" : " Unmatched '");
                        xml_append_char(value, c);
                        c = next_char();
                    }
                    c = next_char();
                } else {
                    while (c != 0 && !xml_is_space(c) && c != '>' && c != '/') {
                        xml_append_char(value, c);
                        c = next_char();
                    }
                }
                skip_space();
            }
            // Only the single-byte guess may be overruled; an encoding known from a mark or from
            // zero bytes wins over the declaration. The switch applies from the next byte fetched,
            // and a document that declares nothing stays ISO-8859-1.
            if (name == "encoding" && encoding == XML_ENCODING_BYTES) {
                if (value == "UTF-8" || value == "utf-8" || value == "Utf-8") {
                    encoding = XML_ENCODING_UTF8;
                } else if (value != "ISO-8859-1" && value != "Iso-8859-1" && value != "iso-8859-1") {
                    throw_error("Encoding " + value + " not valid");
                }
            }
        }
        // c is "?" (or the end): find "?>".
        for (;;) {
            if (c == 0) throw_error("Unexpected end of file");
            if (c == '?') {
                c = next_char();
                if (c == 0) throw_error("Unexpected end of file");
                if (c == '>') {
                    c = next_char();
                    break;
                }
            } else {
                c = next_char();
            }
        }
        if (c == 0) throw_error("Unexpected end of file");
    }

    skip_space();
    if (c == '<') {
        int32_t d = next_char();
        // With skip_comments set, next_char has already removed comments, so a "!" here opens
        // something else.
        if (d == '!') {
            // One document type declaration (or similar) is skipped whole.
            for (;;) {
                int32_t e = next_char();
                if (e == 0) throw_error("Unexpected end of file");
                if (e == '>') break;
            }
            c = next_char();
            skip_space();
        } else {
            unget(d);
            unget('<');
            return;
        }
    }
    // Here the character after "<" has not been read yet, so only "<" goes back.
    if (c == '<') {
        unget('<');
        return;
    }
    if (c == 0) throw_error("Unexpected end of file");
    throw_error("Expected <");
}

void XMLReader::write_char(Archive& out, int32_t c) const {
    // Only the little-endian wide forms are written; the byte-oriented and big-endian forms write nothing.
    uint8_t bytes[4] = {uint8_t(c), uint8_t(uint32_t(c) >> 8), uint8_t(uint32_t(c) >> 16), uint8_t(uint32_t(c) >> 24)};
    if (encoding == XML_ENCODING_UTF16LE) out.checked_write(bytes, 2);
    if (encoding == XML_ENCODING_UCS4LE) out.checked_write(bytes, 4);
}

}  // namespace kst
