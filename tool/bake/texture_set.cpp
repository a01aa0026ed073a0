#include "tool/bake/texture_set.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tool/bake/background_saves.h"
#include "tool/bake/mapping_file.h"
#include "tool/bake/output_claims.h"
#include "tool/bake/output_paths.h"
#include "tool/image/fi_bitmap.h"
#include "tool/image/image_saver.h"
#include "tool/image/item_turns.h"
#include "tool/image/named_failure.h"
#include "tool/image/parallel_bands.h"
#include "tool/image/texture_loader.h"
#include "tool/index/texture_info.h"
#include "tool/log/log_channels.h"
#include "tool/sets/set_checks.h"
#include "tool/text/partial_file.h"
#include "tool/text/text_util.h"

namespace sheetcook {

namespace {

constexpr std::size_t copy_block_bytes = 2048;

// The extension of the file name, dot included; empty without one. Only the file name counts, so a dot in a
// folder name never turns into a path below the output folder.
std::string file_extension(const std::string& path) {
    const std::string name = path_file_name(path);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

void copy_cube_texture(const std::string& source, const std::string& out_path) {
    const std::string target = out_path + file_extension(source);
    const auto reading_failure = [&source](const std::string& reason) {
        return std::runtime_error("Failure reading cube texture " + source + ": " + reason);
    };
    const auto writing_failure = [&target](int error) {
        return std::runtime_error("Failure writing cube texture " + target + ": " + write_failure_reason(error));
    };
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(source, error);
    if (error) {
        throw reading_failure(error.message());
    }
    if (!std::filesystem::is_regular_file(status)) {
        throw reading_failure("it is not a regular file");
    }
    errno = 0;
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        throw reading_failure(errno != 0 ? std::strerror(errno) : "it cannot be opened");
    }
    errno = 0;
    PartialFile temporary(target);
    char block[copy_block_bytes];
    while (true) {
        errno = 0;
        in.read(block, static_cast<std::streamsize>(copy_block_bytes));
        const std::streamsize count = in.gcount();
        // A short last block sets eof and fail together; only a failure without the end is a read error.
        if (in.bad() || (in.fail() && !in.eof())) {
            throw reading_failure(errno != 0 ? std::strerror(errno) : "it cannot be read");
        }
        if (count > 0 && !temporary.write(block, static_cast<std::size_t>(count))) {
            throw writing_failure(errno);
        }
        if (in.eof()) {
            break;
        }
    }
    errno = 0;
    if (!temporary.publish()) {
        throw writing_failure(errno);
    }
}

// The list entries of the written textures, in set order.
void append_written(std::string& list, const SetDefinition& set, const std::vector<char>& written) {
    for (std::size_t i = 0; i < set.textures.size(); ++i) {
        if (written[i] == 0) {
            continue;
        }
        const TextureRef& ref = set.textures[i];
        const TextureInfo& info = *ref.info;
        const std::string image_name = ref.rename_to.empty() ? info.name : ref.rename_to;
        list += "\t<image" + attribute_text("name", image_name) + attribute_text("category", ref.category) +
                attribute_text("orig_name", info.name) +
                attribute_text("orig_mip_filter", mip_filter_name(ref.mip_filter)) +
                attribute_text("orig_forced_width", int_to_text(ref.forced_width)) +
                attribute_text("orig_forced_height", int_to_text(ref.forced_height)) + " />\r\n";
    }
}

}  // namespace

void save_set_texture(LoadedTexture& texture, const std::string& out_path, TextureFileFormat file_format,
                      AtlasFormat texel_format, int32_t nr_mips, const RunOptions& options) {
    if (texture.is_cube()) {
        copy_cube_texture(texture.path(), out_path);
        return;
    }
    MipChain& images = texture.images();
    if (nr_mips > 0 && images.size() > static_cast<std::size_t>(nr_mips)) {
        images.resize(static_cast<std::size_t>(nr_mips));
    }
    save_image(images, texel_format, file_format, out_path + "." + file_format_extension(file_format), options);
}

void bake_texture_set(SetDefinition& set, const std::string& output_root, const RunOptions& options) {
    check_set_name(set.name);
    for (const TextureRef& texture : set.textures) {
        if (!texture.rename_to.empty()) {
            check_rename_to(texture.rename_to, texture.info->name);
        }
    }
    check_set_settings(set);

    const std::string folder = path_join(output_root, set.name);
    const std::string list_path = path_join(folder, "tdb_texture_set.xml");
    const std::string set_owner = set_owner_name(set.name);
    // A list that collides is dropped alone: the textures, which nothing else claims, are still written.
    const bool list_claimed = claim_output(list_path, set_owner);
    // The set is made while the saves of the atlases before it go on; its files are put in place after theirs.
    std::vector<std::string> sources;
    for (const TextureRef& texture : set.textures) {
        sources.push_back(texture.info->file.path);
    }
    const std::function<bool()> after_atlases = publish_after_background_saves(sources);
    const ScopedPublishCondition list_after_atlases(after_atlases);
    log_line(verbose_log, "Creating texture set " + set.name + "...");
    create_directories(folder);
    std::string list = "<texture_set" + attribute_text("name", set.name) +
                       attribute_text("allow_autoload", bool_text(set.allow_autoload)) + ">\r\n";

    // The textures and the list that names them are put in place together, after the atlases before them, or not at
    // all: a list beside textures of another run would name files that are not there or not what it says.
    PublishTogether together;
    // Textures are loaded and saved side by side, but claim their files, join the group and log in set order; after a
    // failure nothing of a later texture joins it.
    const auto count = static_cast<int64_t>(set.textures.size());
    // Room for the failures' texts, taken while memory is there: where memory runs out and stays out (malloc too),
    // each texture's save still names its file, and the set's catch the set. A texture's room is taken when its save
    // starts and held only while it runs, inside the set's catch: what is held does not grow with the set.
    const std::string format_extension = std::string(".") + file_format_extension(set.file_format);
    const auto save_room_bytes = [&](const TextureRef& ref) {
        const std::string& image_name = ref.rename_to.empty() ? ref.info->name : ref.rename_to;
        return failure_text_bytes({"Error saving image to file ", folder, "/", image_name, ": out of memory"}) +
               std::max(format_extension.size(), file_extension(ref.info->file.path).size()) +
               ImageOutOfMemory::detail_bytes;
    };
    std::size_t longest = std::max(NamedFailure::slot_bytes, failure_text_bytes({"Out of memory making ", list_path}) +
                                                                 ImageOutOfMemory::detail_bytes);
    for (const TextureRef& ref : set.textures) {
        longest = std::max(longest, save_room_bytes(ref));
    }
    const FailureRoom set_room(longest + failure_text_bytes({" (", set_owner, ")"}));
    ItemTurns claims(count);
    ItemTurns finished(count);
    std::vector<char> written(set.textures.size(), 0);
    try {
        for_each_item(
            count,
            [&](int64_t i) {
                TurnGuard claim_turn(claims, i);
                TurnGuard finish_turn(finished, i);
                const TextureRef& ref = set.textures[static_cast<std::size_t>(i)];
                const TextureInfo& info = *ref.info;
                const std::string image_name = ref.rename_to.empty() ? info.name : ref.rename_to;
                LoadedTexture texture(info.file.path, info.file.is_cube);
                // Texture sets are never rotated.
                texture.load_texture(set.nr_mips != 1, ref.forced_width, ref.forced_height, 0, ref.mip_filter, options);
                const std::string out_path = path_join(folder, image_name);
                const std::string extension = texture.is_cube()
                                                  ? file_extension(texture.path())
                                                  : std::string(".") + file_format_extension(set.file_format);
                if (!claims.wait_for_earlier(i) ||
                    !claim_output(out_path + extension, "texture " + info.name + " of " + set_owner)) {
                    return;  // neither written nor listed
                }
                claim_turn.pass();
                PublishTogether texture_files;
                const FailureRoom save_room(save_room_bytes(ref));
                try {
                    save_set_texture(texture, out_path, set.file_format, set.texel_format, set.nr_mips, options);
                } catch (const std::bad_alloc& error) {
                    throw save_room.failure({"Error saving image to file ", out_path, extension, ": out of memory",
                                             out_of_memory_detail(error)});
                }
                if (finished.wait_for_earlier(i)) {
                    texture_files.hand_over_to(together);
                    written[static_cast<std::size_t>(i)] = 1;
                }
            },
            [&](int64_t i) { return set.textures[static_cast<std::size_t>(i)].info->file.texels(); },
            texels_loaded_at_once,
            // A texture that never started passes its turns as failed, or the textures after it would wait forever.
            [&](int64_t i) {
                claims.pass(i, true);
                finished.pass(i, true);
            },
            [&](int64_t i) { throw_loading_out_of_memory(set.textures[static_cast<std::size_t>(i)].info->file.path); });
        append_written(list, set, written);
        list += "</texture_set>\r\n";
        // Written whole under a temporary name and renamed onto its own: an interrupted run, a second run on the same
        // folder or a link at the list's name never leaves a mixed or cut list, nor writes through the link.
        errno = 0;
        if (list_claimed && !write_whole_file(list_path, list.data(), list.size())) {
            throw std::runtime_error("Failure writing " + list_path + ": " + write_failure_reason(errno));
        }
        std::string_view failed;
        if (!together.commit(failed)) {
            throw commit_failure(together, failed, errno, list_path, list_path);
        }
    } catch (const std::runtime_error& error) {
        throw set_room.failure_of(error, set_owner);
    } catch (const std::bad_alloc& error) {
        // A commit whose undo failed says what is where even when no memory is left for its own message.
        const std::string& undo = together.not_put_back();
        throw set_room.failure({"Out of memory making ", list_path, out_of_memory_detail(error), " (", set_owner, ")",
                                undo.empty() ? "" : "; not put back: ", undo});
    }
    log_line(verbose_log, "Done.");
}

}  // namespace sheetcook
