// Level-0 quality of a compressed bake against an uncompressed bake of the same placement: for every DDS file below
// the first output root, the file of the same name below the second is read, and the squared error of the visible
// texels (alpha above 0 in the reference) is summed. Prints the PSNR of RGB per file and over all of them.
// Usage: atlas_psnr COMPRESSED_ROOT REFERENCE_ROOT
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tool/dxt/dxt_kit.h"

namespace {

namespace fs = std::filesystem;

bool read_level0(const fs::path& path, dxtkit::DxtImage& image) {
    std::ifstream file(path, std::ios::binary);
    const uint64_t size = fs::file_size(path);
    const auto read = [](void* buffer, std::size_t count, void* stream) {
        auto& in = *static_cast<std::ifstream*>(stream);
        return in.read(static_cast<char*>(buffer), std::streamsize(count)) ? 0 : 1;
    };
    return dxtkit::dxt_read_dds(image, dxtkit::kPF_RGBA, 1, read, &file, size) == dxtkit::kOk &&
           image.level_count() == 1;
}

double psnr(double squared_error, double samples) {
    return squared_error <= 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * samples / squared_error);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: atlas_psnr COMPRESSED_ROOT REFERENCE_ROOT\n");
        return 2;
    }
    const fs::path compressed_root = argv[1];
    const fs::path reference_root = argv[2];
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(compressed_root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".dds") {
            files.push_back(fs::relative(entry.path(), compressed_root));
        }
    }
    std::sort(files.begin(), files.end());
    double total_error = 0.0;
    double total_samples = 0.0;
    for (const fs::path& file : files) {
        dxtkit::DxtImage compressed;
        dxtkit::DxtImage reference;
        if (!read_level0(compressed_root / file, compressed) || !read_level0(reference_root / file, reference) ||
            compressed.width() != reference.width() || compressed.height() != reference.height()) {
            std::fprintf(stderr, "%s: not readable in both roots at one size\n", file.c_str());
            return 1;
        }
        const std::vector<uint8_t>& a = compressed.level(0).rgba;
        const std::vector<uint8_t>& b = reference.level(0).rgba;
        double error = 0.0;
        double samples = 0.0;
        for (std::size_t i = 0; i < b.size(); i += 4) {
            if (b[i + 3] == 0) {
                continue;
            }
            for (std::size_t c = 0; c < 3; ++c) {
                const double d = double(a[i + c]) - double(b[i + c]);
                error += d * d;
            }
            samples += 3.0;
        }
        std::printf("%-40s %8.3f dB over %.0f texels\n", file.c_str(), psnr(error, samples), samples / 3.0);
        total_error += error;
        total_samples += samples;
    }
    std::printf("%zu files: %.3f dB over %.0f visible texels\n", files.size(), psnr(total_error, total_samples),
                total_samples / 3.0);
    return 0;
}
