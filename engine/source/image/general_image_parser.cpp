/*
 * Resolves a stored image name to a concrete reader at open() and forwards the image operations to
 * it until close(). The name is looked up either through the texture finder, when search folders
 * are set, or by trying each registered extension on the file system. When no reader results, the
 * checker takes its place, so callers need no separate path for missing images. Operations that
 * need the reader go through require_current(), which throws while none is chosen.
 */
#include "image/general_image_parser.h"

#include "image/checker_texture_producer.h"
#include "image/image_parser_registry.h"
#include "utility/reference_map.h"
#include "utility/texture_file_index.h"
#include "utility/virtual_file_system.h"

namespace kst {

namespace {

// Shared by all instances and never null: the setter puts the default back when given null.
GeneralImageParser::TextureFileFinder texture_file_finder = &find_texture_file;

}  // namespace

GeneralImageParser::GeneralImageParser() = default;

GeneralImageParser::GeneralImageParser(const std::string& path) : ImageParser(path), stored_name_(path) {}

GeneralImageParser::~GeneralImageParser() = default;

PersistentObject* create_general_image_parser() { return new GeneralImageParser(); }

void GeneralImageParser::set_texture_file_finder(TextureFileFinder finder) {
    texture_file_finder = finder != nullptr ? finder : &find_texture_file;
}

bool GeneralImageParser::is_a(uint32_t id) const {
    return id == class_type_id || PersistentObject::is_a(id) || ImageParser::is_a(id);
}

uint32_t GeneralImageParser::type_id() const { return class_type_id; }

void GeneralImageParser::open() {
    // Cleared first, so an error during the lookup leaves the object closed instead of holding the
    // previous reader.
    current_.reset();
    // The file system set on this object wins over the process-wide one, and the chosen reader is
    // given the same one.
    FileSystem* source = file_system() != nullptr ? file_system() : VirtualFileSystem::instance();

    std::string found;
    if (search_folders_ != nullptr) {
        // With folders set, the finder's answer is final: the extensions are not tried beside the
        // stored name afterwards.
        found = texture_file_finder(*search_folders_, stored_name_);
    } else {
        for (const auto& [extension, factory] : image_parser_registry()) {
            if (source->exists(stored_name_ + extension)) {
                found = stored_name_ + extension;
                break;
            }
        }
    }

    // A found name without a registered extension cannot be read either: the checker stands in, as for a
    // missing file.
    const ImageParserFactory factory = found.size() >= 4 ? find_image_parser(found.substr(found.size() - 4)) : nullptr;
    // The factory is looked up by the last four characters, ".dds" for "wall.dds"; a shorter or
    // empty name has none.
    if (factory == nullptr) {
        current_ = std::make_unique<CheckerTextureProducer>();
    } else {
        std::unique_ptr<ImageParser> reader(factory());
        reader->set_file_system(source);
        reader->set_path(found);
        current_ = std::move(reader);
    }
    // Opened only after it is stored in current_, so close() can still reach a reader whose open
    // failed.
    current_->open();
}

void GeneralImageParser::close() {
    if (current_ != nullptr) current_->close();
    current_.reset();
}

ImageProducer& GeneralImageParser::require_current() const {
    if (current_ == nullptr) throw ErrorWithCStack("Image parser " + stored_name_ + " is not open");
    return *current_;
}

bool GeneralImageParser::producer_flag() const { return require_current().producer_flag(); }

ImageInfo GeneralImageParser::image_info() const { return require_current().image_info(); }

uint32_t GeneralImageParser::level_count() const { return require_current().level_count(); }

uint32_t GeneralImageParser::face_count() const { return require_current().face_count(); }

void GeneralImageParser::select_face(uint32_t face) { require_current().select_face(face); }

void GeneralImageParser::read_into(const ImageReadTarget& target, const ImageInfo& requested) {
    // Goes through the reader's public read(), since read_into() is protected there.
    require_current().read(target.pixels, target.pixel_bytes, target.palette, target.palette_entries, requested);
}

void GeneralImageParser::save(Archive& archive, ReferenceMap& references) const {
    // The base's part comes first, and load() must read in the same order.
    PersistentObject::save(archive, references);
    archive.write_cstring(stored_name_);
}

void GeneralImageParser::load(Archive& archive, ReferenceMap& references) {
    PersistentObject::load(archive, references);
    archive.read_cstring(stored_name_);
    // The path is not in the record, so it is set from the name, as the constructor does;
    // set_stored_name() alone leaves it unchanged.
    set_path(stored_name_);
}

void GeneralImageParser::save(Archive& archive) const {
    // The map lives for this one call, so no references are shared with other records.
    ReferenceMap references;
    save(archive, references);
}

void GeneralImageParser::load(Archive& archive) {
    ReferenceMap references;
    load(archive, references);
}

}  // namespace kst
