#include "fuzz_entries.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "image/dds_image_parser.h"
#include "image/mip_image_parser.h"
#include "image/pixel_convert.h"
#include "image/pixel_format.h"
#include "image/targa_image_parser.h"
#include "utility/data_store.h"
#include "utility/file_system.h"

namespace kst::fuzz {

namespace {

constexpr size_t guard = 32;
constexpr uint8_t guard_value = 0xA5;
// Bounds the destination whatever size a header claims: at four bytes a pixel, 256 x 256 needs
// 262144 bytes.
constexpr uint32_t max_side = 256;

// Every path names the one input, sized like a disk file or growable like a probe's memory file.
class OneFile : public FileSystem {
public:
    OneFile(const uint8_t* data, size_t size, bool growable) : data_(data), size_(size), growable_(growable) {}

    bool exists(const std::string&) override { return true; }
    std::string locate(const std::string& path, uint64_t*, uint32_t*) override { return path; }
    std::string system_path(const std::string& path) override { return path; }
    std::string full_path(const std::string& path) override { return path; }
    Archive open(const std::string& path, const std::string&) override {
        auto* store = new ConstMemoryDataStore(data_, static_cast<uint32_t>(size_));
        // The growable archive starts with size 0 instead of the real length, so both kinds of
        // bounds handling in the readers get used.
        return Archive(path, store, 0, growable_ ? 0 : size_, growable_);
    }
    bool make_dir(const std::string&) override { return false; }
    bool remove(const std::string&) override { return false; }
    void list(std::vector<std::string>&, const std::string&, const std::string&, bool) override {}
    uint64_t last_write_time(const std::string&) override { return 0; }

private:
    const uint8_t* data_;
    size_t size_;
    bool growable_;
};

// A buffer with guard bytes on both sides; damage to them stops the process.
class GuardedBuffer {
public:
    // The whole vector starts as guard bytes, payload included, so a payload of size 0 still has
    // 32 guard bytes on each side of data().
    explicit GuardedBuffer(size_t size) : size_(size), bytes_(size + 2 * guard, guard_value) {}
    uint8_t* data() { return bytes_.data() + guard; }
    void check() const {
        for (size_t i = 0; i < guard; ++i) {
            if (bytes_[i] != guard_value || bytes_[guard + size_ + i] != guard_value) std::abort();
        }
    }

private:
    size_t size_;
    std::vector<uint8_t> bytes_;
};

// A request no larger than max_side on either side: the level whose sides fit.
ImageInfo request(PixelFormat format, const ImageInfo& info) {
    uint32_t w = info.width, h = info.height;
    // Both sides halve together, as mip levels do: 1024 x 16 becomes 512 x 8, then 256 x 4. The
    // floor of 1 keeps a thin image from reaching a side of 0, so 1024 x 1 ends as 256 x 1.
    while (w > max_side || h > max_side) {
        w = std::max<uint32_t>(1, w >> 1);
        h = std::max<uint32_t>(1, h >> 1);
    }
    return ImageInfo{format, w, h};
}

void exercise(ImageParser& parser, const uint8_t* data, size_t size) {
    // One parser object serves both passes, so reopening after close() is exercised too.
    for (bool growable : {false, true}) {
        OneFile file(data, size, growable);
        parser.set_file_system(&file);
        parser.set_path("input");
        try {
            parser.open();
            const ImageInfo info = parser.image_info();
            // The cap keeps a huge face count from stretching the run; 7 is one more than the six
            // faces of a cube.
            const uint32_t faces = std::min<uint32_t>(parser.face_count(), 7);
            (void)parser.level_count();
            for (uint32_t face = 0; face < faces; ++face) {
                parser.select_face(face);
                // The image's own format comes first, then codes 10 and 11, which makes the reader
                // convert when the file holds something else.
                for (PixelFormat format : {info.format, 10u, 11u}) {
                    const ImageInfo wanted = request(format, info);
                    // The inner handler lets a refused format or face be followed by the next one;
                    // the outer one ends only the current pass.
                    try {
                        GuardedBuffer pixels(static_cast<size_t>(image_bytes(format, wanted.width, wanted.height)));
                        GuardedBuffer palette(256 * 4);
                        parser.read(pixels.data(), reinterpret_cast<uint32_t*>(palette.data()), wanted);
                        pixels.check();
                        palette.check();
                    } catch (const std::runtime_error&) {
                    }
                }
            }
        } catch (const std::runtime_error&) {
        }
        // Reached after a refusal as well. The file system pointer must be cleared because `file`
        // dies at the end of this pass while the parser lives on.
        parser.close();
        parser.set_file_system(nullptr);
    }
}

}  // namespace

void read_tga(const uint8_t* data, size_t size) {
    TargaImageParser parser;
    exercise(parser, data, size);
}

void read_dds(const uint8_t* data, size_t size) {
    DDSImageParser parser;
    exercise(parser, data, size);
}

void read_mip(const uint8_t* data, size_t size) {
    MIPImageParser parser;
    exercise(parser, data, size);
}

// Has no handler of its own, so any exception from the conversion leaves the call.
void convert(const uint8_t* data, size_t size) {
    if (size < 4) return;
    // The remainder runs from 0 to code_count inclusive. The sides below run from 0 to 64, so a
    // width byte of 70 gives 5 and one of 65 gives an empty image.
    const PixelFormat from = data[0] % (pixel_format::code_count + 1);
    const PixelFormat to = data[1] % (pixel_format::code_count + 1);
    const uint32_t width = data[2] % 65, height = data[3] % 65;
    std::vector<uint8_t> source(static_cast<size_t>(image_bytes(from, width, height)), 0);
    // Input beyond the source image is ignored, and a short input leaves the rest of the source
    // zero. The test before the copy keeps memcpy from getting the null pointer an empty vector
    // may return.
    const size_t given = std::min(source.size(), size - 4);
    if (given > 0) std::memcpy(source.data(), data + 4, given);
    GuardedBuffer out(static_cast<size_t>(image_bytes(to, width, height)));
    convert_pixels(source.data(), out.data(), ImageInfo{from, width, height}, ImageInfo{to, width, height}, width,
                   height);
    out.check();
}

}  // namespace kst::fuzz
