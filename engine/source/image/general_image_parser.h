#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/image_producer.h"
#include "utility/archive.h"

namespace kst {

// A stored image reference: it keeps only the image's name without extension and, when opened, finds the file
// (".dds", ".mip", ".tga", tried in that order) and hands every operation to the reader registered for its
// extension. A missing file gives the checker image instead of an error.
//
// Its stored record (load, save) is the object's name and the stored name, each as text and a zero byte.
class GeneralImageParser : public PersistentObject, public ImageParser {
public:
    static constexpr uint32_t class_type_id = 0x03532976;
    static constexpr uint32_t persistent_object_type_id = PersistentObject::class_type_id;
    static constexpr uint32_t clonable_type_id = Clonable::class_type_id;

    // Finds a texture by base name below a list of folders; the empty text when there is none.
    using TextureFileFinder = std::string (*)(const std::vector<std::string>& folders, const std::string& name);

    GeneralImageParser();
    // Both the path and the stored name.
    explicit GeneralImageParser(const std::string& path);
    ~GeneralImageParser() override;
    GeneralImageParser(const GeneralImageParser&) = delete;
    GeneralImageParser& operator=(const GeneralImageParser&) = delete;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;

    // Chooses and opens the concrete reader; its errors pass to the caller, the reader then stays chosen.
    void open() override;
    void close() override;
    // Answered by the chosen reader; calling them before open is an error.
    bool producer_flag() const override;
    ImageInfo image_info() const override;
    uint32_t level_count() const override;
    uint32_t face_count() const override;
    void select_face(uint32_t face) override;

    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // The record alone, outside an object database.
    void load(Archive& archive);
    void save(Archive& archive) const;
    const std::string& stored_name() const { return stored_name_; }
    void set_stored_name(const std::string& name) { stored_name_ = name; }
    // Not owned; null to look only beside the stored name.
    void set_search_folders(const std::vector<std::string>* folders) { search_folders_ = folders; }
    const std::vector<std::string>* search_folders() const { return search_folders_; }
    // The reader chosen by the last open, null while closed.
    ImageProducer* current() const { return current_.get(); }

    // The lookup used when search folders are set; null restores the default, the texture file index.
    static void set_texture_file_finder(TextureFileFinder finder);

protected:
    void read_into(const ImageReadTarget& target, const ImageInfo& requested) override;

private:
    ImageProducer& require_current() const;

    std::unique_ptr<ImageProducer> current_;
    const std::vector<std::string>* search_folders_ = nullptr;
    std::string stored_name_;
};

// A new image reference with an empty path: the creator that loading an object database uses for its type id.
PersistentObject* create_general_image_parser();

}  // namespace kst
