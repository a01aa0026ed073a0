// Our S3TC block coder beside libsquish, the reference it replaced: for each image set, format and quality level,
// megapixels per second on one thread (its processor time) and on every core (wall time), each the best of several
// passes and measured the same way for both coders, and the PSNR of RGB and alpha after decoding. Quality 68 stands for libsquish's range fit, 71 for its cluster fit,
// 72 for its iterative cluster fit. Run from anywhere; the examples are read from the source tree.
#include <FreeImage.h>
#include <squish.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tool/dxt/block_codec.h"

namespace {

namespace fs = std::filesystem;
using dxtkit::detail::BlockEffort;
using dxtkit::detail::BlockFormat;

// Texels are packed four bytes each in R, G, B, A order with no padding between rows. Texel (x, y)
// starts at byte 4 * (y * width + x), and row 0 is the top row.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

struct ImageSet {
    std::string name;
    std::vector<Image> images;
};

// Calls texel once per position, row by row with x running fastest. That order matters to a
// callback with state, such as the noise generator below: another order would give another image
// from the same seed.
Image make_image(uint32_t w, uint32_t h, const std::function<void(uint32_t, uint32_t, uint8_t*)>& texel) {
    Image image{w, h, std::vector<uint8_t>(std::size_t(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            texel(x, y, &image.rgba[4 * (std::size_t(y) * w + x)]);
        }
    }
    return image;
}

ImageSet example_images() {
    ImageSet set{"examples", {}};
    const fs::path root = fs::path(KST_SOURCE_DIR) / "examples" / "textures";
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".png" || ext == ".tga" || ext == ".bmp") {
            files.push_back(entry.path());
        }
    }
    // Directory iteration has no defined order, so sorting keeps the images in the same sequence
    // from run to run.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(file.c_str()), file.c_str());
        // A file that FreeImage cannot decode is left out of the set, and so out of the pixel
        // count and the PSNR.
        if (loaded == nullptr) {
            continue;
        }
        FIBITMAP* bitmap = FreeImage_ConvertTo32Bits(loaded);
        // The conversion returns a new bitmap, so the loaded one can go at once. The converted one
        // must live until make_image has copied its texels.
        FreeImage_Unload(loaded);
        const uint32_t w = FreeImage_GetWidth(bitmap);
        const uint32_t h = FreeImage_GetHeight(bitmap);
        set.images.push_back(make_image(w, h, [&](uint32_t x, uint32_t y, uint8_t* t) {
            // FreeImage stores scanlines from the bottom up: with h = 4, row y = 0 reads scanline
            // 3. The FI_RGBA constants hide the platform's channel order.
            const BYTE* line = FreeImage_GetScanLine(bitmap, int(h - 1 - y));
            t[0] = line[4 * x + FI_RGBA_RED];
            t[1] = line[4 * x + FI_RGBA_GREEN];
            t[2] = line[4 * x + FI_RGBA_BLUE];
            t[3] = line[4 * x + FI_RGBA_ALPHA];
        }));
        FreeImage_Unload(bitmap);
    }
    return set;
}

// The patterns of the generator benchmark's texture tree.
ImageSet generated_images() {
    ImageSet set{"generated", {}};
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        // Seeds 1 to 6 give sides of 256, 512, 128, 256, 512 and 128, so odd and even seeds both
        // cover the three sizes.
        const uint32_t side = 128u << (seed % 3);
        if (seed % 2 != 0) {
            set.images.push_back(make_image(side, side, [&](uint32_t x, uint32_t y, uint8_t* t) {
                t[0] = uint8_t(x * 2 + seed);
                t[1] = uint8_t(y + seed);
                // Flat 8 x 8 cells whose value jumps in steps of 16: x = 8, y = 0 gives 16. The
                // cast keeps the low eight bits, so the pattern repeats after 128 texels.
                t[2] = uint8_t(((x / 8) ^ (y / 8)) * 16);
                t[3] = 255;
            }));
        } else {
            set.images.push_back(make_image(side, side, [&](uint32_t x, uint32_t y, uint8_t* t) {
                t[0] = uint8_t(x + seed);
                t[1] = uint8_t(y * 3 + seed);
                t[2] = uint8_t((x ^ y) + seed);
                t[3] = 255;
            }));
        }
    }
    return set;
}

ImageSet hard_images() {
    ImageSet set{"hard cases", {}};
    // Smooth gradients in colour and in grey.
    set.images.push_back(make_image(256, 256, [](uint32_t x, uint32_t y, uint8_t* t) {
        t[0] = uint8_t(x);
        t[1] = uint8_t((x + y) / 2);
        t[2] = uint8_t(255 - y);
        t[3] = 255;
    }));
    set.images.push_back(make_image(256, 256, [](uint32_t x, uint32_t y, uint8_t* t) {
        // The largest value is (255 * 3 + 255) / 4 = 255, so the grey ramp spans the full range
        // without wrapping.
        t[0] = t[1] = t[2] = uint8_t((x * 3 + y) / 4);
        t[3] = 255;
    }));
    // Hard edges: stripes and discs of unrelated colours.
    set.images.push_back(make_image(256, 256, [](uint32_t x, uint32_t y, uint8_t* t) {
        // Cells of 3 x 5 texels do not line up with the 4 x 4 blocks, so colour edges fall inside
        // blocks: x = 0 to 2 is cell 0 and x = 3 is already cell 1 in the top row.
        const uint32_t cell = (x / 3 + y / 5) % 4;
        const uint8_t colours[4][3] = {{250, 20, 30}, {10, 200, 40}, {30, 40, 220}, {240, 240, 240}};
        const int dx = int(x % 32) - 16;
        const int dy = int(y % 32) - 16;
        // One disc in each 32 x 32 tile, centred at (16, 16) with a radius just under 10, showing
        // the inverse of the stripe colour beneath it.
        const bool disc = dx * dx + dy * dy < 100;
        for (int c = 0; c < 3; ++c) {
            t[c] = disc ? uint8_t(255 - colours[cell][c]) : colours[cell][c];
        }
        t[3] = 255;
    }));
    // Noise.
    std::mt19937 rng(5);
    set.images.push_back(make_image(256, 256, [&](uint32_t, uint32_t, uint8_t* t) {
        for (int c = 0; c < 4; ++c) {
            t[c] = uint8_t(rng());
        }
    }));
    // Alpha ramps with fully transparent and fully opaque areas beside them.
    set.images.push_back(make_image(256, 256, [](uint32_t x, uint32_t y, uint8_t* t) {
        t[0] = uint8_t(128 + x / 4);
        t[1] = uint8_t(64 + y / 2);
        t[2] = uint8_t(x ^ y);
        // Bands five texels wide repeat as transparent, opaque, ramp. They drift against the block
        // grid, so one block can hold several kinds: texels 4 to 7 are one transparent and three
        // opaque.
        const uint32_t band = (x / 5) % 3;
        t[3] = band == 0 ? 0 : band == 1 ? 255 : uint8_t((x * 7 + y * 3) & 255);
    }));
    return set;
}

// Processor time of the calling thread, which leaves out time spent waiting or descheduled. Only
// the difference between two readings taken on the same thread means anything.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

using BlockFn = std::function<void(const uint8_t* rgba, unsigned inside, uint8_t* block)>;

// thread_seconds is summed over all the threads that took part, while wall_seconds is elapsed time
// that includes starting and joining them.
struct Timing {
    double thread_seconds = 0.0;
    double wall_seconds = 0.0;
};

// Compresses every block of every image with `threads` threads pulling rows of blocks.
Timing compress_set(const ImageSet& set, BlockFormat format, const BlockFn& encode, unsigned threads,
                    std::vector<std::vector<uint8_t>>& out) {
    // The unit of work that a thread claims: one row of blocks in one image. Rows of all images
    // share one list, so threads stay busy across image boundaries.
    struct Row {
        std::size_t image;
        uint32_t row;
    };
    std::vector<Row> rows;
    out.assign(set.images.size(), {});
    for (std::size_t i = 0; i < set.images.size(); ++i) {
        const Image& image = set.images[i];
        // Every buffer gets its final size before a thread starts. The workers then write to
        // separate blocks without a lock, which holds only while nothing resizes these vectors.
        out[i].assign(dxtkit::detail::compressed_level_bytes(image.width, image.height, format), 0);
        // Rounds up so that a partial row at the bottom counts: a height of 5 gives (5 + 3) / 4 =
        // 2 rows of blocks.
        for (uint32_t r = 0; r < (image.height + 3) / 4; ++r) {
            rows.push_back({i, r});
        }
    }
    std::atomic<std::size_t> next{0};
    std::atomic<int64_t> nanoseconds{0};
    const std::size_t bytes = dxtkit::detail::block_bytes(format);
    const auto work = [&] {
        const double start = thread_seconds();
        uint8_t source[64];
        // The atomic increment hands each row to exactly one thread. A thread stops once its
        // number lies past the end of the list.
        for (std::size_t n = next++; n < rows.size(); n = next++) {
            const Image& image = set.images[rows[n].image];
            const uint32_t across = (image.width + 3) / 4;
            for (uint32_t bx = 0; bx < across; ++bx) {
                // Bit p is set when texel p of the block, counted row by row, lies within the
                // image. In an image 5 texels wide, the second block of a full-height row has only
                // its left column inside, which gives 0x1111.
                unsigned inside = 0;
                for (uint32_t p = 0; p < 16; ++p) {
                    const uint32_t x = bx * 4 + p % 4;
                    const uint32_t y = rows[n].row * 4 + p / 4;
                    if (x < image.width && y < image.height) {
                        std::copy_n(&image.rgba[4 * (std::size_t(y) * image.width + x)], 4, source + 4 * p);
                        inside |= 1u << p;
                    } else {
                        // Texels beyond the edge are zeroed so that they do not carry over what
                        // the previous block left in source.
                        std::fill_n(source + 4 * p, 4, 0);
                    }
                }
                // Blocks are stored row by row. With 64 blocks across and 8 bytes per block, row
                // 1, block 2 starts at (64 + 2) * 8 = 528.
                encode(source, inside, &out[rows[n].image][(std::size_t(rows[n].row) * across + bx) * bytes]);
            }
        }
        // Added once per thread, after its last row, so the shared counter costs nothing inside
        // the loop. Whole nanoseconds allow a plain integer atomic.
        nanoseconds += int64_t((thread_seconds() - start) * 1e9);
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread does a share of the work itself. With threads == 1
    // the pool stays empty and no thread is created.
    for (unsigned t = 1; t < threads; ++t) {
        pool.emplace_back(work);
    }
    work();
    // The joins must come before the clock is read and the results are used: only then are all
    // blocks written and all thread times added.
    for (std::thread& thread : pool) {
        thread.join();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {double(nanoseconds.load()) * 1e-9, wall};
}

// The quickest of several passes, so that a moment of load elsewhere on the machine does not count: at least
// three passes and at least half a second of the measured time.
Timing best_of(const ImageSet& set, BlockFormat format, const BlockFn& encode, unsigned threads,
               std::vector<std::vector<uint8_t>>& out) {
    Timing best = compress_set(set, format, encode, threads, out);
    // The time that counts towards the half second is the one main reports: processor time for one
    // thread, wall time for several.
    double spent = threads == 1 ? best.thread_seconds : best.wall_seconds;
    // Passes of 0.12 s run five times, since four add up to only 0.48 s, while passes of 2 s still
    // run three times. Each pass overwrites out, which ends up holding the blocks of the last one.
    for (int pass = 1; pass < 3 || spent < 0.5; ++pass) {
        const Timing timing = compress_set(set, format, encode, threads, out);
        // The two minima are taken separately and may come from different passes.
        best.thread_seconds = std::min(best.thread_seconds, timing.thread_seconds);
        best.wall_seconds = std::min(best.wall_seconds, timing.wall_seconds);
        spent += threads == 1 ? timing.thread_seconds : timing.wall_seconds;
    }
    return best;
}

struct Psnr {
    double rgb = 0.0;
    double alpha = 0.0;
};

// Takes the sum of squared errors and the number of samples in it. A mean squared error of 1 gives
// 10 * log10(65025), about 48.13 dB. A sum of zero would mean dividing by zero, so 99.0 stands for
// a perfect match.
double psnr_of(double squared, double count) {
    return squared == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * count / squared);
}

// Both coders' blocks are decoded by libsquish, so the figures compare what a common decoder shows.
Psnr measure(const ImageSet& set, BlockFormat format, const std::vector<std::vector<uint8_t>>& blocks) {
    const int flag = format == BlockFormat::kDxt1   ? squish::kDxt1
                     : format == BlockFormat::kDxt3 ? squish::kDxt3
                                                    : squish::kDxt5;
    double rgb = 0.0;
    double alpha = 0.0;
    double texels = 0.0;
    for (std::size_t i = 0; i < set.images.size(); ++i) {
        const Image& image = set.images[i];
        std::vector<uint8_t> decoded(image.rgba.size());
        squish::DecompressImage(decoded.data(), int(image.width), int(image.height), blocks[i].data(), flag);
        for (std::size_t t = 0; t < image.rgba.size(); t += 4) {
            // DXT1 has only one bit of alpha, so source alpha is split at 128: anything below
            // counts as transparent.
            const bool punched = format == BlockFormat::kDxt1 && image.rgba[t + 3] < 128;
            for (int c = 0; c < 3; ++c) {
                // A punched-through texel shows nothing: only its transparency counts.
                const double d = punched ? 0.0 : double(image.rgba[t + c]) - double(decoded[t + c]);
                rgb += d * d;
            }
            // For DXT1 the decoded alpha is held against 0 or 255, not the source value. A source
            // alpha of 200 expects 255, so a decoded 255 adds no error.
            const double expected = format == BlockFormat::kDxt1 ? (punched ? 0.0 : 255.0) : double(image.rgba[t + 3]);
            const double d = expected - double(decoded[t + 3]);
            alpha += d * d;
            texels += 1.0;
        }
    }
    // Colour has three samples per texel and alpha one, so each sum is divided by its own count.
    return {psnr_of(rgb, 3.0 * texels), psnr_of(alpha, texels)};
}

}  // namespace

int main() {
    FreeImage_Initialise(FALSE);
    // The sets hold their own copies of the texels, so FreeImage is needed only while they are
    // built and can be shut down before the timing starts.
    const std::vector<ImageSet> sets = {example_images(), generated_images(), hard_images()};
    FreeImage_DeInitialise();
    // hardware_concurrency may return 0 when the count is unknown; at least one thread is then
    // assumed.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const struct {
        int quality;
        BlockEffort effort;
        int fit;
        const char* fit_name;
    } levels[] = {{68, BlockEffort::kFast, squish::kColourRangeFit, "range fit"},
                  {71, BlockEffort::kNormal, squish::kColourClusterFit, "cluster fit"},
                  {72, BlockEffort::kHigh, squish::kColourIterativeClusterFit, "iterative cluster fit"}};
    const struct {
        const char* name;
        BlockFormat format;
        int flag;
    } formats[] = {{"DXT1", BlockFormat::kDxt1, squish::kDxt1},
                   {"DXT3", BlockFormat::kDxt3, squish::kDxt3},
                   {"DXT5", BlockFormat::kDxt5, squish::kDxt5}};
    std::printf(
        "%u cores; MPix/s on one thread (processor time) and on all cores (wall), best of several passes; "
        "PSNR in dB, RGB / alpha\n\n",
        cores);
    std::printf("%-11s %-4s %3s | %8s %8s %6s %6s | %8s %8s %6s %6s | %-21s %6s\n", "set", "fmt", "q", "ours/thr",
                "ours/all", "RGB", "alpha", "sq/thr", "sq/all", "RGB", "alpha", "libsquish fit", "speed");
    for (const ImageSet& set : sets) {
        double pixels = 0.0;
        for (const Image& image : set.images) {
            pixels += double(image.width) * image.height;
        }
        for (const auto& format : formats) {
            for (const auto& level : levels) {
                std::vector<std::vector<uint8_t>> ours;
                std::vector<std::vector<uint8_t>> theirs;
                const BlockFn our_encode = [&](const uint8_t* rgba, unsigned inside, uint8_t* block) {
                    dxtkit::detail::encode_block(rgba, inside, format.format, level.effort, block);
                };
                const BlockFn squish_encode = [&](const uint8_t* rgba, unsigned inside, uint8_t* block) {
                    // Format and fit are separate flag bits of one argument. The null metric
                    // leaves libsquish on its default colour weights.
                    squish::CompressMasked(rgba, int(inside), block, format.flag | level.fit, nullptr);
                };
                const Timing one = best_of(set, format.format, our_encode, 1, ours);
                const Timing all = best_of(set, format.format, our_encode, cores, ours);
                const Timing reference = best_of(set, format.format, squish_encode, 1, theirs);
                const Timing reference_all = best_of(set, format.format, squish_encode, cores, theirs);
                // The PSNR is taken from the blocks of the last all-core pass, because that run
                // refilled the buffer the one-thread run had used.
                const Psnr our_psnr = measure(set, format.format, ours);
                const Psnr their_psnr = measure(set, format.format, theirs);
                // Based on the images' real size, without the padding that fills up edge blocks.
                const double ours_thread = pixels * 1e-6 / one.thread_seconds;
                const double squish_thread = pixels * 1e-6 / reference.thread_seconds;
                // The last column is the ratio of the two one-thread rates, so 2.0x means our
                // coder needs half the processor time.
                std::printf("%-11s %-4s %3d | %8.2f %8.2f %6.2f %6.2f | %8.3f %8.3f %6.2f %6.2f | %-21s %5.1fx\n",
                            set.name.c_str(), format.name, level.quality, ours_thread, pixels * 1e-6 / all.wall_seconds,
                            our_psnr.rgb, our_psnr.alpha, squish_thread, pixels * 1e-6 / reference_all.wall_seconds,
                            their_psnr.rgb, their_psnr.alpha, level.fit_name, ours_thread / squish_thread);
                // A row takes at least two seconds, four measurements of half a second or more, so
                // it is shown at once even when the output goes to a pipe.
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
