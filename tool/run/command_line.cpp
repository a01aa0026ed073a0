#include "tool/run/command_line.h"

#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <sstream>

#include "platform/virtual_memory.h"
#include "tool/dxt/dxt_kit.h"
#include "tool/image/fi_bitmap.h"
#include "tool/image/memory_reserve.h"
#include "tool/image/parallel_bands.h"
#include "tool/log/log_channels.h"
#include "tool/run/driver.h"
#include "tool/text/text_util.h"
#include "utility/virtual_file_system.h"

namespace sheetcook {

const std::string usage_text =
    "sheetcook syntax:\n"
    "sheetcook [-switch1] [-switch2] [...] textures_root atlas_set.xml output_root\n"
    "-v - enable verbose output\n"
    "-d - enable debug output\n"
    "-q - query for stdin input before exiting\n"
    "-b[optional path] - output a windows bitmap file for each generated atlas\n"
    "-p[pattern] - only process texture sets with specificed substring in name\n"
    "-c - tags the (1,1) corner of each texture in the atlas with a distinct color\n"
    "-draft - changes some parameters for faster processing\n"
    "-tag_mips - tints the mip levels in different colors\n"
    "-? - print this help message\n";

namespace {

// Written from the literal: the notices come before the run's work and its catch, and memory may be short already.
void notice(std::ostream& out, const char* line) { out << line << '\n' << std::flush; }

// Points the channels at the run's buffers for as long as they live, and back at the discarding sink after. The
// verbose and debug lines are discarded until a switch shows them: nobody would read them, and a run logs a line
// naming each set.
class ChannelBuffers {
public:
    ChannelBuffers() { LogChannels{{&discard_log(), &discard_log(), &warnings, &errors, &statistics}}.install(); }
    ~ChannelBuffers() {
        std::ostream* const discard = &discard_log();
        LogChannels{{discard, discard, discard, discard, discard}}.install();
    }
    ChannelBuffers(const ChannelBuffers&) = delete;
    ChannelBuffers& operator=(const ChannelBuffers&) = delete;

    CollectingLog warnings, errors, statistics;
};

void wait_for_line(std::istream& in) {
    std::string line;
    std::getline(in, line);
}

}  // namespace

int run_generator(int argc, const char* const* argv, const SetBackends& backends, std::ostream& out, std::istream& in,
                  const std::exception_ptr& backends_failure) {
    notice(out, "sheetcook, the texture atlas generator of the kst engine.");
    notice(out, "");
    notice(out, dxtkit::notice_line);  // credits the block compressor this program actually contains
    notice(out, "");
    notice(out,
           "This software uses the FreeImage open source image library. See http://freeimage.sourceforge.net for "
           "details.");
    notice(out, "FreeImage is used under the FreeImage Public License, version 1.0.");
    notice(out, "");

    // FreeImage's own complaints (a damaged PNG, an unsupported BMP variant) are shown with the debug output.
    route_freeimage_messages();
    // Every thread holds address space of its own (its stack, a heap of the C library's of up to 64 MiB reserved at
    // once, the images it works on and saves it has under way): under a limit on the address space a run on several
    // threads would run out where the same run on one thread fits, so it runs on one.
    if (kst::platform::address_space_limit() != std::numeric_limits<std::size_t>::max()) set_image_worker_count(1);
    // Room for the run to end cleanly when memory runs out, FreeImage's work under way included.
    const MemoryReserve reserve;
    bool wait = false;
    int exit_code = 0;
    // Kept out of the work's scope: a failure for want of memory that no step of the run could name a file for names
    // the definitions it was running.
    std::string set_file;
    try {
        kst::VirtualFileSystem vfs;
        ChannelBuffers buffers;
        RunOptions options;
        std::string textures_root, output_root;
        bool all_arguments = false;
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if (argument == "-v") {
                verbose_log = &out;
            } else if (argument == "-d") {
                debug_log = &out;
            } else if (argument == "-q") {
                wait = true;
            } else if (argument == "-?" || argument == "-help") {
                out << usage_text << '\n' << std::flush;
                return 0;
            } else if (argument == "-c") {
                options.color_tag_atlases = true;
                log_line(verbose_log, "Colortagging of atlases is enabled");
            } else if (argument.compare(0, 2, "-b") == 0) {
                options.write_extra_bitmap = true;
                options.extra_bitmap_path = argument.substr(2);
                trim_blanks(options.extra_bitmap_path);
                log_line(verbose_log, "Outputting extra bmp file for each atlas");
            } else if (argument.compare(0, 2, "-p") == 0) {
                options.set_pattern = argument.substr(2);
                log_line(verbose_log, "Only processing sets containing " + options.set_pattern);
            } else if (argument == "-tag_mips") {
                options.tag_mip_levels = true;
                log_line(verbose_log, "Tagging the different mip levels with different colors");
            } else if (argument == "-draft") {
                options.draft = true;
                log_line(verbose_log, "Running in draft mode - result will be low quality");
            } else {
                std::string path = argument;
                trim_blanks(path);
                if (textures_root.empty()) {
                    textures_root = path;
                    log_line(debug_log, "Indexing textures from " + textures_root);
                } else if (set_file.empty()) {
                    set_file = path;
                    log_line(debug_log, "Reading texture set definitions from " + set_file);
                } else if (output_root.empty()) {
                    output_root = path;
                    log_line(debug_log, "Outputting all sets relative to " + output_root);
                    // An output root of spaces alone would become "/" and put every output at the top of the
                    // file system; it counts as not given, so the run shows the usage unless a later argument
                    // names the root.
                    all_arguments = !output_root.empty();
                }
            }
        }
        log_line(debug_log, "Commandline arguments:");
        std::string line;
        for (int i = 1; i < argc; ++i) line += std::string(argv[i]) + " ";
        log_line(debug_log, line);

        if (!all_arguments) {
            out << usage_text << '\n' << std::flush;
        } else {
            if (backends_failure) std::rethrow_exception(backends_failure);
            textures_root = path_join(textures_root, "");
            output_root = path_join(output_root, "");
            log_line(verbose_log, "Reading texture tree definition and baking sets...");
            process_set_definitions(textures_root, set_file, output_root, options, backends);
            log_line(verbose_log, "All done!");
            log_line(verbose_log, "");

            const std::string errors = buffers.errors.str();
            if (!errors.empty()) {
                out << "There were errors: \n" << errors << '\n' << std::flush;
                exit_code = 3;
            } else {
                log_line(verbose_log, "No errors");
            }
            const std::string warnings = buffers.warnings.str();
            if (!warnings.empty()) out << "There were warnings: \n" << warnings << '\n' << std::flush;
            const std::string statistics = buffers.statistics.str();
            if (!statistics.empty()) *verbose_log << "Statistics: \n" << statistics << '\n' << std::flush;
        }
    } catch (const std::bad_alloc&) {
        out << "Failure: Out of memory";
        if (!set_file.empty() && !backends_failure) out << " running the sets of " << set_file;
        out << '\n' << std::flush;
        exit_code = 1;
    } catch (const std::exception& error) {
        out << "Failure: " << error.what() << '\n' << std::flush;
        exit_code = 1;
    } catch (...) {
        out << "Failure due to unknown exception" << '\n' << std::flush;
        exit_code = 2;
    }
    if (wait) wait_for_line(in);
    return exit_code;
}

}  // namespace sheetcook
