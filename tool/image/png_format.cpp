#include "tool/image/png_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tool/image/freeimage_format.h"
#include "tool/image/texture_loader.h"

namespace sheetcook {

namespace {

uint32_t big_endian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

bool letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The longest chunk libpng reads other than image data (its user chunk allocation cap); a longer one fails the load.
constexpr uint64_t chunk_limit = 8000000;

// libpng reads image data in pieces of this many bytes of a chunk, each inflated before the next is read.
constexpr uint32_t data_piece = 8192;

// Follows the compressed image data through zlib as libpng inflates it while reading the rows, call for call: each
// piece of input is inflated into the rest of the current row at most, so zlib meets every fault where libpng's rows
// meet it (a reference further back than the window, which zlib checks against what it holds, included). It keeps
// one row, and checks each row's filter type once the row is whole, as libpng does.
class ImageDataCheck {
public:
    // Window bits 0: the window the stream's own header names, as libpng reads image data.
    ImageDataCheck() { started_ = inflateInit2(&stream_, 0) == Z_OK; }
    ~ImageDataCheck() {
        if (started_) {
            inflateEnd(&stream_);
        }
    }
    ImageDataCheck(const ImageDataCheck&) = delete;
    ImageDataCheck& operator=(const ImageDataCheck&) = delete;

    // From the header chunk's 13 bytes; false for what the check does not follow (unknown forms).
    bool set_header(const uint8_t* header) {
        const uint64_t width = big_endian32(header);
        const uint64_t height = big_endian32(header + 4);
        const uint32_t depth = header[8];
        const uint32_t colour_type = header[9];
        const uint32_t interlace = header[12];
        const uint32_t channels = colour_type == 0 || colour_type == 3 ? 1
                                  : colour_type == 4                   ? 2
                                  : colour_type == 2                   ? 3
                                  : colour_type == 6                   ? 4
                                                                       : 0;
        // libpng refuses sides over a million (its default user limits); within them no count below overflows.
        if (channels == 0 || interlace > 1 || width > 1000000 || height > 1000000) {
            return false;
        }
        const auto row_bytes = [&](uint64_t pixels) { return 1 + (pixels * depth * channels + 7) / 8; };
        if (interlace == 0) {
            passes_.push_back({row_bytes(width), height});
        } else {
            // Adam7: the seven passes one after the other, each of its own rows; an empty pass has no rows at all.
            static constexpr uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0};
            static constexpr uint32_t y0[7] = {0, 0, 4, 0, 2, 0, 1};
            static constexpr uint32_t dx[7] = {8, 8, 4, 4, 2, 2, 1};
            static constexpr uint32_t dy[7] = {8, 8, 8, 4, 4, 2, 2};
            for (int pass = 0; pass < 7; ++pass) {
                const uint64_t pass_width = width > x0[pass] ? (width - x0[pass] + dx[pass] - 1) / dx[pass] : 0;
                const uint64_t pass_height = height > y0[pass] ? (height - y0[pass] + dy[pass] - 1) / dy[pass] : 0;
                if (pass_width > 0 && pass_height > 0) {
                    passes_.push_back({row_bytes(pass_width), pass_height});
                }
            }
        }
        left_ = 0;
        uint64_t widest = 0;
        for (const Pass& pass : passes_) {
            left_ += pass.row_bytes * pass.rows;
            widest = std::max(widest, pass.row_bytes);
        }
        row_buffer_.resize(widest);
        // libpng refuses an image data chunk longer than the rows could take compressed, with room for zlib's
        // overhead, or than its cap on every other chunk, whichever is more.
        const uint64_t row_factor = width * channels * (depth > 8 ? 2 : 1) + 1 + (interlace != 0 ? 6 : 0);
        const uint64_t rows_limit =
            height * row_factor + 6 + 5 * (height * row_factor / std::min<uint64_t>(row_factor, 32566) + 1);
        data_chunk_limit_ = std::max<uint64_t>(chunk_limit, std::min<uint64_t>(rows_limit, 0x7FFFFFFFu));
        return true;
    }

    uint64_t data_chunk_limit() const { return data_chunk_limit_; }

    // Inflates one piece of image data into the rows, as libpng does: call after call, each into the rest of the
    // current row, until the piece is used up or every row has its bytes. False when the check stops following the
    // data; fault() then says why the decode fails if that is certain, in the decoder's own words, so that the probe
    // and the load give one reason.
    bool feed(const uint8_t* data, uint32_t size) {
        if (ended_ && left_ > 0 && size > 0) {
            // The data the decoder asked for after the stream ended with a row: it now finds the stream at its end.
            fault_ = "Not enough image data";
            return false;
        }
        if (!started_ || ended_ || left_ == 0) {
            return false;
        }
        if (!window_checked_ && size > 0) {
            window_checked_ = true;
            // libpng refuses a window larger than the format allows before zlib sees the stream.
            if (data[0] >> 4 > 7) {
                fault_ = "IDAT: invalid window size (libpng)";
                return false;
            }
        }
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = size;
        while (stream_.avail_in > 0 && left_ > 0) {
            const Pass& pass = passes_[pass_];
            const uint64_t row_left = pass.row_bytes - row_offset_;
            stream_.next_out = row_buffer_.data();
            stream_.avail_out = static_cast<uInt>(row_left);
            const int result = inflate(&stream_, Z_NO_FLUSH);
            const uint64_t produced = row_left - stream_.avail_out;
            if (row_offset_ == 0 && produced > 0) {
                filter_ = row_buffer_[0];
            }
            row_offset_ += produced;
            left_ -= produced;
            if (result != Z_OK && result != Z_STREAM_END) {
                // Any fault zlib reports while a row is filled fails the decode, the data check included.
                const char* reason = stream_.msg != nullptr   ? stream_.msg
                                     : result == Z_NEED_DICT  ? "missing LZ dictionary"
                                     : result == Z_DATA_ERROR ? "damaged LZ stream"
                                     : result == Z_BUF_ERROR  ? "truncated"
                                                              : nullptr;
                if (reason != nullptr) {
                    fault_ = std::string("IDAT: ") + reason;
                }
                return false;
            }
            const bool row_whole = row_offset_ == pass.row_bytes;
            if (row_whole) {
                if (filter_ > 4) {
                    fault_ = "bad adaptive filter value";
                    return false;
                }
                row_offset_ = 0;
                if (++row_ == pass.rows) {
                    row_ = 0;
                    ++pass_;
                }
            }
            if (result == Z_STREAM_END) {
                ended_ = true;
                // A stream that ends inside a row fails that row at once. One that ends with a row, its input used
                // up, is found ended only when the next row asks for more data: libpng first finishes the data
                // chunk (its CRC) or reads on in it, and reads the next chunk's head, any of which may fail first.
                if (left_ > 0 && !(row_whole && stream_.avail_in == 0)) {
                    fault_ = "Not enough image data";
                    return false;
                }
            }
        }
        return true;
    }

    bool complete() const { return ended_ && left_ == 0; }

    // Every row has its bytes (the stream may still have to end).
    bool rows_complete() const { return left_ == 0; }

    // The rows are complete but the stream has not ended, and its input so far is used up: libpng then reads on into
    // the next data chunk to see it end.
    bool awaits_the_end() const { return left_ == 0 && !ended_ && stream_.avail_in == 0; }

    // Why the data fed shows the decode fails; empty when it does not show that.
    const std::string& fault() const { return fault_; }

    // The image data stops here, for the reason given; a fault when a row still lacks bytes.
    void stop(const std::string& reason) {
        if (left_ > 0 && fault_.empty()) {
            fault_ = reason;
        }
    }

private:
    z_stream stream_{};
    bool started_ = false;
    bool ended_ = false;
    struct Pass {
        uint64_t row_bytes;
        uint64_t rows;
    };
    std::vector<Pass> passes_;  // the rows of the image, or of each pass of an interlaced one, in stream order
    std::size_t pass_ = 0;
    uint64_t row_ = 0;
    uint64_t row_offset_ = 0;
    uint64_t left_ = 0;
    uint64_t data_chunk_limit_ = chunk_limit;
    bool window_checked_ = false;
    uint8_t filter_ = 0;  // the filter type of the current row
    std::vector<uint8_t> row_buffer_;
    std::string fault_;
};

// Reads a PNG file chunk by chunk. The data of a chunk is read in pieces as the file proves to hold them, so a hostile
// length allocates no more than the file's size.
class ChunkReader {
public:
    explicit ChunkReader(const std::string& path) : in_(path, std::ios::binary) {}

    // False unless the file starts with the PNG signature.
    bool read_signature() {
        static constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        uint8_t signature[8];
        return in_.read(reinterpret_cast<char*>(signature), sizeof signature) &&
               std::memcmp(signature, png_signature, sizeof signature) == 0;
    }

    // The next chunk's length and type; false when the file ends first or they are not a chunk's, head_fault() then
    // saying which as the decoder does.
    bool read_head() {
        uint8_t head[8];
        if (!in_.read(reinterpret_cast<char*>(head), sizeof head)) {
            head_fault_ = file_ends;
            return false;
        }
        length_ = big_endian32(head);
        if (length_ > 0x7FFFFFFFu) {
            head_fault_ = "PNG unsigned integer out of range";
            return false;
        }
        const uint8_t* type = head + 4;
        if (!letter(type[0]) || !letter(type[1]) || !letter(type[2]) || !letter(type[3])) {
            // libpng shows a byte that is no letter as its hex digits in brackets.
            head_fault_.clear();
            for (int i = 0; i < 4; ++i) {
                char shown[8];
                std::snprintf(shown, sizeof shown, letter(type[i]) ? "%c" : "[%02X]", type[i]);
                head_fault_ += shown;
            }
            head_fault_ += ": invalid chunk type";
            return false;
        }
        type_.assign(reinterpret_cast<const char*>(type), 4);
        return true;
    }

    // Why the last read_head answered false.
    const std::string& head_fault() const { return head_fault_; }

    // What the decoder says of a file that ends before what it reads.
    static constexpr const char* file_ends = "Read error: invalid or corrupted PNG file";

    // The data of the chunk whose head was read, and its stored CRC; false when the file ends first.
    bool read_data() {
        data_.clear();
        return pass_data([this](const uint8_t* part, uint32_t size) {
            data_.insert(data_.end(), part, part + size);
            return true;
        });
    }

    // Reads the data of the chunk whose head was read in the pieces libpng reads it in, handing each piece to `take`
    // and keeping none, then its stored CRC. False when the file ends first (a piece the file does not hold whole is
    // not handed over: libpng's read of it fails) or `take` answers false.
    template <typename Take>
    bool pass_data(Take&& take) {
        uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(type_.data()), 4);
        for (uint32_t left = length_; left > 0;) {
            const uint32_t part = std::min<uint32_t>(left, sizeof part_);
            if (!in_.read(reinterpret_cast<char*>(part_), part) || !take(static_cast<const uint8_t*>(part_), part)) {
                return false;
            }
            crc = crc32(crc, part_, part);
            left -= part;
        }
        uint8_t stored[4];
        if (!in_.read(reinterpret_cast<char*>(stored), sizeof stored)) {
            return false;
        }
        crc_matches_ = crc == big_endian32(stored);
        return true;
    }

    // Passes over the data and CRC of the chunk whose head was read.
    void skip_data() { in_.seekg(std::streamoff{length_} + 4, std::ios::cur); }

    const std::string& type() const { return type_; }
    uint32_t length() const { return length_; }
    const std::vector<uint8_t>& data() const { return data_; }
    bool crc_matches() const { return crc_matches_; }

private:
    std::ifstream in_;
    uint32_t length_ = 0;
    std::string type_;
    std::string head_fault_;
    std::vector<uint8_t> data_;
    bool crc_matches_ = false;
    uint8_t part_[data_piece]{};
};

}  // namespace

PngDecodeOutlook png_decode_outlook(const std::string& path) {
    using Verdict = PngDecodeOutlook::Verdict;
    ChunkReader reader(path);
    if (!reader.read_signature()) {
        return {};
    }
    ImageDataCheck image_data;
    // Once libpng is in the rows it reads image data chunk after chunk, each checked whole, until every row has its
    // bytes, then on to the end chunk: whatever stops that fails the decode, though only after the bitmap is made.
    const auto fails = [&image_data] { return PngDecodeOutlook{Verdict::surely_fails, image_data.fault()}; };
    const auto fails_for = [](std::string reason) {
        return PngDecodeOutlook{Verdict::surely_fails, std::move(reason)};
    };
    bool header = false;
    bool palette = false;
    bool data_started = false;
    bool after_data = false;  // a chunk of another kind followed the image data
    bool end_sought = false;  // image data after the rows was read
    for (;;) {
        const bool head = reader.read_head();
        if (data_started && !image_data.rows_complete() && (!head || reader.type() != "IDAT")) {
            image_data.stop(head ? "Not enough image data" : reader.head_fault());
            return fails();
        }
        // After the rows libpng reads every chunk up to the end chunk; a stream whose input is used up before its end
        // must go on in the next chunk.
        if (data_started && !head) {
            return fails_for(reader.head_fault());
        }
        if (data_started && !after_data && !end_sought && image_data.awaits_the_end() && reader.type() != "IDAT") {
            return fails_for("Not enough image data");
        }
        if (!head) {
            return {};
        }
        const std::string& name = reader.type();
        // What comes before the header chunk the header load has accepted.
        if (!header && name != "IHDR") {
            reader.skip_data();
            continue;
        }
        if (header && name == "IHDR") {
            return {};
        }
        // Critical chunks (upper-case first letter) beyond the four every decoder knows fail the decode.
        const bool critical = name[0] >= 'A' && name[0] <= 'Z';
        if (critical && name != "IHDR" && name != "PLTE" && name != "IDAT" && name != "IEND") {
            return data_started ? fails_for(name + ": unhandled critical chunk") : PngDecodeOutlook{};
        }
        if (name == "IDAT") {
            // Image data after other chunks is left to the decoder.
            if (after_data) {
                return {};
            }
            data_started = true;
            // Data after the rows is passed over (libpng warns of it), but its chunk is read and checked whole.
            bool followed = true;
            const bool whole = reader.pass_data([&](const uint8_t* piece, uint32_t size) {
                if (image_data.rows_complete()) {
                    // libpng reads on to see the stream end, and only warns of what it finds there.
                    end_sought = end_sought || size > 0;
                } else if (followed) {
                    followed = image_data.feed(piece, size);
                }
                return true;
            });
            if (!image_data.fault().empty()) {
                return fails();
            }
            if (!followed) {
                return {};
            }
            if (!whole) {
                return fails_for(ChunkReader::file_ends);
            }
            if (!reader.crc_matches()) {
                return fails_for("IDAT: CRC error");
            }
            if (reader.length() > image_data.data_chunk_limit()) {
                return {};
            }
            continue;
        }
        if (reader.length() > chunk_limit) {
            return {};
        }
        // libpng's order: one palette, before the image data; the image data in consecutive chunks, the whole stream
        // read before any other chunk comes. A palette after the image data ("duplicate" when there was one) is left
        // to the decoder.
        if (name == "PLTE" && (palette || data_started)) {
            return {};
        }
        palette = palette || name == "PLTE";
        if (data_started && name != "IEND") {
            if (!image_data.complete()) {
                return {};
            }
            after_data = true;
        }
        if (!reader.read_data()) {
            return data_started ? fails_for(ChunkReader::file_ends) : PngDecodeOutlook{};
        }
        // libpng drops an ancillary chunk whose CRC does not match, with a warning; a critical one fails the decode.
        if (!reader.crc_matches()) {
            if (critical) {
                return data_started ? fails_for(name + ": CRC error") : PngDecodeOutlook{};
            }
            continue;
        }
        const std::vector<uint8_t>& bytes = reader.data();
        if (name == "IHDR") {
            header = true;
            if (bytes.size() != 13 || !image_data.set_header(bytes.data())) {
                return {};
            }
        }
        if (name == "IEND") {
            return image_data.complete() ? PngDecodeOutlook{Verdict::surely_decodes, {}} : PngDecodeOutlook{};
        }
    }
}

namespace {

// Why a PNG file cannot load without first costing what a chunk claims: libpng allocates (and clears) the whole of
// every chunk other than image data before reading it, so a file of a hundred bytes that claims a chunk of 2 GB
// would take that much memory, and seconds, before failing. Names the first such chunk before the end chunk that
// reaches past the end of the file; empty when there is none (the decoder then answers for the file).
std::string png_chunk_past_end(const std::string& path) {
    std::error_code error;
    const uintmax_t file_bytes = std::filesystem::file_size(path, error);
    ChunkReader reader(path);
    if (error || !reader.read_signature()) {
        return {};
    }
    for (uint64_t at = 8; reader.read_head() && reader.type() != "IEND"; at += 12 + uint64_t{reader.length()}) {
        if (reader.type() != "IDAT" && at + 12 + reader.length() > file_bytes) {
            return "its " + reader.type() + " chunk at byte " + std::to_string(at) + " is " +
                   std::to_string(reader.length()) + " bytes long; the file holds " + std::to_string(file_bytes) +
                   " bytes";
        }
        reader.skip_data();
    }
    return {};
}

// The transparent level of a grey PNG with 1, 2, 4 or 8 bits per sample: its bit depth and the grey level its tRNS
// chunk names, as stored (it may have bits above the depth, which decoders drop).
struct PngGreyKey {
    uint32_t depth;
    uint32_t level;
};

// The grey key of a PNG of 1-, 2-, 4- or 8-bit grey samples, from the tRNS chunk a decoder takes: the first before the
// image data that is two bytes long and has a matching CRC. Nothing for other files, or when there is no such chunk.
std::optional<PngGreyKey> png_grey_key(const std::string& path) {
    ChunkReader reader(path);
    if (!reader.read_signature() || !reader.read_head() || reader.type() != "IHDR" || !reader.read_data() ||
        reader.data().size() != 13) {
        return std::nullopt;
    }
    const uint32_t depth = reader.data()[8];
    const uint32_t colour_type = reader.data()[9];
    if (colour_type != 0 || depth > 8) {
        return std::nullopt;
    }
    // libpng passes over a tRNS chunk of the wrong length or with a damaged CRC, and any after the first it takes;
    // after the image data it reads none.
    while (reader.read_head() && reader.type() != "IDAT" && reader.type() != "IEND") {
        if (!reader.read_data()) {
            return std::nullopt;
        }
        const std::vector<uint8_t>& data = reader.data();
        if (reader.type() == "tRNS" && data.size() == 2 && reader.crc_matches()) {
            return PngGreyKey{depth, static_cast<uint32_t>(data[0] << 8 | data[1])};
        }
    }
    return std::nullopt;
}

// A texture's stored values are what its artist made: PNG texels are taken as stored, whatever gAMA says (FreeImage
// would otherwise correct them for a display gamma). cHRM, sRGB and iCCP are never applied.
constexpr int load_flags = PNG_IGNOREGAMMA;

// The header size of a PNG file, read without decoding any texel; gives the pixel type too. A file with a chunk
// reaching past its end is refused before libpng allocates it.
FREE_IMAGE_TYPE png_header_size(const std::string& path, int32_t& width, int32_t& height) {
    const std::string problem = png_chunk_past_end(path);
    if (!problem.empty()) {
        throw ImageRefused(problem);
    }
    return freeimage_header_size(FIF_PNG, path, load_flags, width, height);
}

// The pixel types of the PNG files FreeImage loads that the loader turns into 32-bit texels: 8-bit samples and
// palettes, and 16-bit grey or colour samples.
bool samples_convert(FREE_IMAGE_TYPE type) {
    return type == FIT_BITMAP || type == FIT_UINT16 || type == FIT_RGB16 || type == FIT_RGBA16;
}

// FreeImage widens the samples of a grey PNG with fewer than 8 bits per sample to 8 bits but marks the transparent
// level unwidened, so its mark misses the texels meant, and it marks none for a level with bits above the depth. They
// are keyed here instead: transparent where the sample is the key's level, taken as its low `depth` bits as the PNG
// decoders take it and widened the same way (level * 255 / (2^depth - 1)), opaque elsewhere.
void apply_grey_key(FIBITMAP* texels, const PngGreyKey& key) {
    const uint32_t top = (1u << key.depth) - 1;
    const uint32_t widened = (key.level & top) * 255 / top;
    for_each_texel(texels, [widened](uint8_t* bgra) { bgra[FI_RGBA_ALPHA] = bgra[FI_RGBA_RED] == widened ? 0 : 255; });
}

// FreeImage loads a 16-bit grey PNG without a transparent level as 16-bit samples, which it has no 32-bit form for.
// The high byte of each sample is its 8-bit grey, as FreeImage takes it of every other 16-bit kind; opaque.
Bitmap grey_from_16_bit_samples(FIBITMAP* samples) {
    const int32_t width = bitmap_width(samples);
    const int32_t height = bitmap_height(samples);
    Bitmap texels = allocate_bitmap(width, height);
    for (int32_t y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(samples, y));
        uint8_t* out = scan_line_texel(texels.get(), 0, y);
        for (int32_t x = 0; x < width; ++x, out += 4) {
            const auto grey = static_cast<uint8_t>(in[x] >> 8);
            out[FI_RGBA_RED] = grey;
            out[FI_RGBA_GREEN] = grey;
            out[FI_RGBA_BLUE] = grey;
            out[FI_RGBA_ALPHA] = 255;
        }
    }
    return texels;
}

}  // namespace

void read_png_size(const std::string& path, int32_t& width, int32_t& height) { png_header_size(path, width, height); }

bool probe_png_loaded_size(const std::string& path, int32_t& width, int32_t& height) {
    const FREE_IMAGE_TYPE type = png_header_size(path, width, height);
    const PngDecodeOutlook outlook = png_decode_outlook(path);
    // Image data that stops short of its rows can only fail, and only once the decoder has made the whole bitmap.
    if (outlook.verdict == PngDecodeOutlook::Verdict::surely_fails) {
        throw ImageRefused(outlook.fault);
    }
    // The headers settle the load when it can only succeed: pixels the loader converts, and a file whose chunks are
    // whole and sound.
    return samples_convert(type) && outlook.verdict == PngDecodeOutlook::Verdict::surely_decodes;
}

Bitmap load_png(const std::string& path) {
    int32_t width = 0;
    int32_t height = 0;
    // Refused as the index refuses it, before the decoder allocates the image.
    png_header_size(path, width, height);
    Bitmap loaded = freeimage_load(FIF_PNG, path, load_flags);
    if (FreeImage_GetImageType(loaded.get()) == FIT_UINT16) {
        loaded = grey_from_16_bit_samples(loaded.get());
    }
    loaded = freeimage_texels(std::move(loaded), path);
    if (const std::optional<PngGreyKey> key = png_grey_key(path)) {
        apply_grey_key(loaded.get(), *key);
    }
    return loaded;
}

}  // namespace sheetcook
