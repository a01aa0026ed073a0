#include "script/libraries/script_file.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "core/paths.h"
#include "core/strings.h"
#include "script/class_string.h"
#include "script/containers/script_vector.h"
#include "script/script_errors.h"
#include "utility/disk_error.h"
#include "utility/file_data_store.h"
#include "utility/file_system.h"
#include "utility/open_mode.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"

namespace kst {

namespace {

VirtualFileSystem& vfs() { return *VirtualFileSystem::instance(); }

// The virtual file system as far as scripts with these roots may reach it.
std::unique_ptr<MountTable> reach(const std::vector<std::string>& roots) { return vfs().confined(roots); }

// Script files and their null stand-in have the same members.
template <class File>
void register_file_members(script::IdIndex& table) {
    table.add_member("close", &File::close);
    table.add_member("puts", &File::puts);
    table.add_member("gets", &File::gets);
    table.add_member("at_end", &File::at_end);
    table.add_member("read", &File::read);
    table.add_member("write", &File::write);
    table.add_member("print", &File::print);
    table.add_member("printf", &File::printf);
}

// The answer of a query on an allowed path; false for a refused path and when the file systems raise an error.
template <class Query>
bool allowed_and(const std::optional<std::string>& path, Query&& query) {
    try {
        return path && query(*path);
    } catch (const std::bad_alloc&) {
        // Memory running out is the script's error, never an answer.
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// ---- script files

// Keeps the object alive while its member runs script code: that code may close the file, which then only
// answers that it is not open.
class ScriptFile::CallOut {
public:
    explicit CallOut(ScriptFile& file) : file_(file) { ++file_.call_outs_; }
    CallOut(const CallOut&) = delete;
    CallOut& operator=(const CallOut&) = delete;
    ~CallOut() {
        if (--file_.call_outs_ == 0 && file_.disposed_) delete &file_;
    }

private:
    ScriptFile& file_;
};

void ScriptFile::register_members(script::IdIndex& table) { register_file_members<ScriptFile>(table); }

ScriptFile::ScriptFile(const std::string& path, const std::string& mode, std::vector<std::string> roots) : path_(path) {
    const std::unique_ptr<MountTable> files = reach(roots);
    if (!OpenMode::parse(mode).replaces()) {
        archive_ = files->open(path, mode);
        return;
    }
    try {
        archive_ = files->open(path, mode);
    } catch (const DiskError& error) {
        // Named after the file the script asked for, not the place on the disk, and why the system refused.
        throw DiskError(__FILE__, __LINE__, DiskFailure::open, path, error.system_error(), error.reason());
    }
}

ScriptFile::~ScriptFile() {
    // The archive lets the file go as it is destroyed, silently: gone while a script error unwinds the script's
    // frames, the save failed and is dropped; a refused save cannot be reported from here ("close" reports it).
    detach_from_table();
}

void ScriptFile::on_unreferenced() { dispose(); }

void ScriptFile::dispose() {
    if (call_outs_ == 0) {
        delete this;
        return;
    }
    detach_from_table();
    disposed_ = true;
}

void ScriptFile::close() {
    const std::string path = path_;
    const auto* save = dynamic_cast<const ReplacingFileDataStore*>(archive_.store());
    // The disk's message names the place on the disk; the script hears of the file it asked for, and why.
    std::string refused;
    try {
        archive_.close();
    } catch (const DiskError& error) {
        const bool said_why = save != nullptr && error.kind() == DiskFailure::replace && !error.reason().empty();
        refused = failure_text(DiskFailure::replace) + path + (said_why ? ": " + error.reason() : std::string());
    }
    dispose();
    if (!refused.empty()) throw script::KSError(refused);
}

Archive& ScriptFile::open_archive() {
    if (archive_.store() == nullptr) throw script::KSError("File is not open: " + path_);
    return archive_;
}

void ScriptFile::puts(const std::string& text) { open_archive().write_line(text); }

std::string ScriptFile::gets() {
    Archive& archive = open_archive();
    const uint64_t position = archive.position();
    // The line is read from a window one byte longer than the longest line handed out, so that a longer line
    // shows without reading all of it; it holds no more than the file does now.
    Archive window(archive, position, std::min(archive.readable(), max_read_bytes + 1), false);
    std::string line;
    window.read_line(line);
    if (line.size() > max_read_bytes) throw script::KSError("Line too long in " + path_);
    archive.set_position(static_cast<int64_t>(position + window.position()), 0);
    return line;
}

bool ScriptFile::at_end() { return archive_.store() == nullptr || archive_.position() >= archive_.size(); }

std::string ScriptFile::read() {
    Archive& archive = open_archive();
    const uint64_t remaining = archive.readable();
    if (remaining > max_read_bytes) throw script::KSError("File too large to read: " + path_);
    std::string text(static_cast<size_t>(remaining), '\0');
    if (!text.empty()) text.resize(archive.checked_read(text.data(), static_cast<uint32_t>(text.size())));
    return text;
}

void ScriptFile::write(const std::string& text) {
    Archive& archive = open_archive();
    if (!text.empty()) archive.checked_write(text.data(), static_cast<uint32_t>(text.size()));
}

void ScriptFile::print(const script::ArgList& arguments) {
    open_archive();
    for (const script::ScriptValue& value : arguments) write(value.to_string());
}

void ScriptFile::printf(const script::ArgList& arguments) {
    // Finding and calling the format member runs script code.
    const CallOut call_out(*this);
    open_archive();
    if (arguments.empty()) throw script::KSError("printf needs a format value");
    const script::ScriptValue format = arguments.front().get_member(script::idstring("format"), true);
    write(format.call(script::ArgList(arguments.begin() + 1, arguments.end())).to_string());
}

// ---- null script files

void NullScriptFile::register_members(script::IdIndex& table) { register_file_members<NullScriptFile>(table); }

NullScriptFile::NullScriptFile(const std::string&, const std::string&) {}

void NullScriptFile::on_unreferenced() { delete this; }

// ---- the file system

void ScriptFileSystem::register_members(script::IdIndex& table) {
    table.add_member("open", &ScriptFileSystem::open);
    table.add_member("close", &ScriptFileSystem::close);
    table.add_member("exists", &ScriptFileSystem::exists);
    table.add_member("is_dir", &ScriptFileSystem::is_dir);
    table.add_member("system_path", &ScriptFileSystem::system_path);
    table.add_member("full_path", &ScriptFileSystem::full_path);
    table.add_member("list", &ScriptFileSystem::list);
    table.add_member("parse_xml", &ScriptFileSystem::parse_xml);
    table.add_member("make_dir", &ScriptFileSystem::make_dir);
    table.add_member("delete_file", &ScriptFileSystem::delete_file);
    table.add_member("copy_file", &ScriptFileSystem::copy_file);
    table.add_member("can_write_to", &ScriptFileSystem::can_write_to);
}

ScriptFileSystem::ScriptFileSystem(const std::vector<std::string>& roots) {
    for (const std::string& root : roots) roots_.push_back(normalize_path(root));
}

std::optional<std::string> ScriptFileSystem::confined(const std::string& path) const {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    const std::string normalised = normalize_path(path);
    std::vector<std::string> components;
    split_string(components, normalised, "\\", false);
    for (const std::string& component : components) {
        if (component == "." || component == ".." || component.find(':') != std::string::npos) return std::nullopt;
    }
    if (roots_.empty()) return normalised;
    for (const std::string& root : roots_) {
        if (root.empty() || normalised == root || normalised.compare(0, root.size() + 1, root + "\\") == 0) {
            return normalised;
        }
    }
    return std::nullopt;
}

namespace {

// The error of a refused path; a zero byte would end the message early, so it shows as a backslash and 0.
script::KSError refused(const std::string& path) {
    std::string shown;
    for (char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return script::KSError("Refused path: " + shown);
}

}  // namespace

std::string ScriptFileSystem::checked(const std::string& path) const {
    std::optional<std::string> allowed = confined(path);
    if (allowed) return *allowed;
    throw refused(path);
}

std::unique_ptr<MountTable> ScriptFileSystem::reach() const { return kst::reach(roots_); }

script::ScriptValue ScriptFileSystem::open(const std::string& path, const std::string& mode) {
    const std::string allowed = checked(path);
    try {
        return script::ScriptValue::from_object(new ScriptFile(allowed, mode, roots_));
    } catch (const PathRefused&) {
        throw refused(path);
    }
}

void ScriptFileSystem::close(script::ScriptValue file) {
    auto* found = static_cast<script::ScriptInterface*>(file.get_interface(ScriptFile::script_type_key));
    if (found != nullptr) static_cast<ScriptFile*>(found)->close();
}

bool ScriptFileSystem::exists(const std::string& path) {
    return allowed_and(confined(path), [this](const std::string& p) { return reach()->exists(p); });
}

bool ScriptFileSystem::is_dir(const std::string& path) {
    return allowed_and(confined(path), [this](const std::string& p) { return reach()->is_dir(p); });
}

std::string ScriptFileSystem::system_path(const std::string& path) {
    const std::optional<std::string> allowed = confined(path);
    try {
        // Through the confined view, as every other member: a name that a link leads out of is refused.
        return allowed ? reach()->system_path(*allowed) : std::string();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return std::string();
    }
}

std::string ScriptFileSystem::full_path(const std::string& path) { return vfs().full_path(checked(path)); }

script::ScriptVector* ScriptFileSystem::list(const std::string& folder, const std::string& patterns, bool folders) {
    const std::string allowed = checked(folder);
    std::vector<std::string> names;
    try {
        reach()->list(names, allowed, patterns, folders);
    } catch (const PathRefused&) {
        throw refused(folder);
    }
    auto vector = std::make_unique<script::ScriptVector>(true);
    for (const std::string& name : names) vector->push_back(script::ClassString::make_value(name));
    return vector.release();
}

XMLNode* ScriptFileSystem::parse_xml(const std::string& path) {
    const std::string allowed = checked(path);
    const std::unique_ptr<MountTable> files = reach();
    auto document = std::make_unique<XMLDocument>();
    // Scripts may name any file, so a cache found beside it is not taken: the text is parsed. With the host's
    // cache-write switch on, the parse still writes its cache there, as every load does.
    document->set_no_cache(true);
    // Its includes are read through the same reach.
    document->set_file_system(files.get());
    try {
        document->load(allowed);
    } catch (const PathRefused&) {
        throw refused(path);
    }
    document->set_file_system(nullptr);
    document->set_owned_document(document.get());
    return document.release();
}

bool ScriptFileSystem::make_dir(const std::string& path) {
    return allowed_and(confined(path), [this](const std::string& p) { return reach()->make_dir(p); });
}

bool ScriptFileSystem::removable(const std::string& path) const {
    if (path.empty() || std::find(roots_.begin(), roots_.end(), path) != roots_.end()) return false;
    for (const VirtualFileSystem::Mount& mount : vfs().mounts()) {
        if (mount.prefix == path + "\\") return false;
    }
    return true;
}

std::vector<std::string> ScriptFileSystem::spared_below(const std::string& path) const {
    std::vector<std::string> spared;
    const std::string lead = path + "\\";
    auto add = [&](const std::string& kept) {
        if (kept.size() > lead.size() && kept.compare(0, lead.size(), lead) == 0)
            spared.push_back(kept.substr(lead.size()));
    };
    for (const std::string& root : roots_) add(root);
    for (const VirtualFileSystem::Mount& mount : vfs().mounts()) add(normalize_path(mount.prefix));
    return spared;
}

bool ScriptFileSystem::delete_file(const std::string& path) {
    const std::optional<std::string> allowed = confined(path);
    if (!allowed || !removable(*allowed)) return false;
    try {
        // A folder on the way that is a link may lead anywhere: nothing is deleted through it.
        return reach()->remove_tree(*allowed, max_delete_depth, spared_below(*allowed));
    } catch (const PathRefused&) {
        return false;
    }
}

bool ScriptFileSystem::copy_file(const std::string& source, const std::string& target) {
    const std::optional<std::string> from = confined(source);
    const std::optional<std::string> to = confined(target);
    if (!from || !to) return false;
    const std::unique_ptr<MountTable> files = reach();
    try {
        if (!files->exists(*from) || files->is_dir(*from)) return false;
        std::string destination = *to;
        if (files->exists(destination) && files->is_dir(destination)) {
            destination = checked(path_join(destination, path_filename(*from)));
        }
        // Onto itself, under its own name or another name of the same file: writing would empty the source.
        if (destination == *from) return true;
        if (files->exists(destination) && files->system_path(destination) == files->system_path(*from)) return true;
        return write_copy(*files, *from, destination);
    } catch (const PathRefused&) {
        return false;
    }
}

bool ScriptFileSystem::write_copy(FileSystem& files, const std::string& source, const std::string& target) {
    Archive in = files.open(source, "r");
    if (in.store() == nullptr) return false;
    // The copy goes beside the target and takes its place only when whole (mode w).
    Archive out = files.open(target, "w");
    if (out.store() == nullptr) return false;
    try {
        std::vector<char> chunk(copy_chunk_bytes);
        while (in.position() < in.size()) {
            const auto want = static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), in.size() - in.position()));
            const uint32_t got = in.checked_read(chunk.data(), want);
            if (got == 0) break;
            out.checked_write(chunk.data(), got);
        }
    } catch (...) {
        out.discard();
        throw;
    }
    try {
        out.close();
    } catch (const DiskError&) {
        return false;
    }
    return true;
}

bool ScriptFileSystem::can_write_to(const std::string& path) {
    const std::optional<std::string> allowed = confined(path);
    if (!allowed) return false;
    try {
        const std::unique_ptr<MountTable> files = reach();
        const bool folder = files->exists(*allowed) && files->is_dir(*allowed);
        const std::string probe = folder ? path_join(*allowed, probe_name) : *allowed;
        // A file that is there already is the caller's: it is opened for appending, which keeps its contents,
        // and never removed. A new probe is a save that is dropped: it never has the probe's name, so nothing is
        // left behind where a name, once made, could not be removed again (a folder that only takes new names).
        if (files->exists(probe)) return files->open(probe, "a").store() != nullptr;
        Archive save = files->open(probe, "w");
        const bool made = save.store() != nullptr;
        save.discard();
        return made;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace kst

namespace kst::script {

template <>
ScriptFile* value_cast<ScriptFile*>(const ScriptValue& value) {
    return ArgConverter<ScriptFile*>::convert(value);
}

}  // namespace kst::script
