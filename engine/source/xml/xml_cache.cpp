#include "xml/xml_cache.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/errors.h"
#include "utility/archive.h"
#include "xml/xml_block_writes.h"
#include "xml/xml_define.h"
#include "xml/xml_document.h"
#include "xml/xml_limits.h"

namespace kst {

namespace {

thread_local uint64_t hashed_bytes = 0;

[[noreturn]] void throw_corrupt(const Archive& in, const std::string& what) { throw XMLCacheCorrupt(in.name(), what); }

[[noreturn]] void throw_over_limit(const Archive& in, const std::string& what) {
    throw XMLCacheOverLimit(in.name(), what);
}

uint64_t remaining(const Archive& in) { return in.size() > in.position() ? in.size() - in.position() : 0; }

uint32_t read_u32(Archive& in) {
    uint32_t value = 0;
    in.read(value);
    return value;
}

// A count of records that each take at least record_bytes must fit in what is left of the file.
uint32_t read_count(Archive& in, uint64_t record_bytes, const char* what) {
    const uint32_t count = read_u32(in);
    if (uint64_t(count) * record_bytes > remaining(in)) throw_corrupt(in, std::string(what) + " too large");
    return count;
}

// Counts the items a cache read goes over against the reader's step limit.
void charge_cache_steps(const Archive& in, XMLParseBudget& work, uint64_t amount) {
    const std::string message =
        add_work(work, &XMLParseBudget::reader_steps, &XMLLimits::max_reader_steps, amount, "Reader steps");
    if (!message.empty()) throw_over_limit(in, message);
}

// The bytes that the texts and parameter values read from a cache may take in all, each counted as a copy of its
// own (as a walk over the texts or a copy of the tree takes them): a multiple of the cache's size.
uint64_t value_allowance(const Archive& in) { return uint64_t(xml_limits().max_cache_value_ratio) * in.size(); }

void charge_copied_bytes(const Archive& in, XMLParseBudget& work, uint64_t bytes, const char* what) {
    work.cache_value_bytes += bytes;
    if (work.cache_value_bytes > value_allowance(in))
        throw_over_limit(in, what + std::string(" of the parse cache over the limit of ") +
                                 std::to_string(value_allowance(in)) + " bytes");
}

uint32_t read_index(Archive& in, const XMLStringTable& strings) {
    const uint32_t index = read_u32(in);
    if (index >= strings.size()) throw_corrupt(in, "string index out of range");
    return index;
}

// Reads count zero-terminated texts, handing each to take as a string of its own length, a block of the file at a
// time (read one by one, each text would cost a read of the archive's chunk however short it is, and keep that
// chunk's room), and leaves the position after the last one. Blocks start small and double up to 64 KB, so one
// short text costs little and many cost a read each of their bytes.
template <typename Take>
void read_texts(Archive& in, uint32_t count, Take take) {
    uint32_t block_bytes = 512;
    std::string block;
    size_t begin = 0;     // where the next text begins in block
    size_t searched = 0;  // how far the terminator of that text has been looked for
    for (uint32_t read = 0; read < count;) {
        const void* zero =
            searched < block.size() ? std::memchr(block.data() + searched, 0, block.size() - searched) : nullptr;
        if (zero == nullptr) {
            // A text needs its terminating zero inside the file.
            const uint64_t left = remaining(in);
            if (left == 0) throw_corrupt(in, "text cut short");
            block.erase(0, begin);
            searched = block.size();
            begin = 0;
            const size_t had = block.size();
            block.resize(had + size_t(std::min<uint64_t>(left, block_bytes)));
            in.read_exact(block.data() + had, uint32_t(block.size() - had));
            block_bytes = std::min<uint32_t>(2 * block_bytes, 64u << 10);
            continue;
        }
        const size_t end = size_t(static_cast<const char*>(zero) - block.data());
        take(block.substr(begin, end - begin));
        begin = searched = end + 1;
        ++read;
    }
    in.set_position(-int64_t(block.size() - begin), 1);
}

// Serves a cache read from blocks of the file: the records are read a field at a time, and each field read from
// the file's own store would cost a system call.
class BlockReadStore : public DataStore {
public:
    static constexpr uint32_t block_bytes = 64u << 10;

    explicit BlockReadStore(const Archive& source) : source_(source) {}

    uint32_t write(uint64_t, const void*, uint32_t) override { return 0; }

    uint32_t read(uint64_t position, void* bytes, uint32_t count) override {
        auto* out = static_cast<char*>(bytes);
        uint32_t done = 0;
        while (done < count) {
            const uint64_t at = position + done;
            if (at < block_start_ || at >= block_start_ + block_.size()) {
                if (count - done >= block_bytes) {
                    // A long run goes straight to the caller.
                    const uint32_t got = fetch(at, out + done, count - done);
                    done += got;
                    break;
                }
                block_.resize(block_bytes);
                block_.resize(fetch(at, block_.data(), block_bytes));
                block_start_ = at;
                if (block_.empty()) break;
            }
            const uint64_t offset = at - block_start_;
            const uint32_t take = uint32_t(std::min<uint64_t>(block_.size() - offset, count - done));
            std::memcpy(out + done, block_.data() + offset, take);
            done += take;
        }
        return done;
    }

    uint64_t stored_bytes() const override { return source_.size(); }

private:
    uint32_t fetch(uint64_t position, char* bytes, uint32_t count) {
        if (position >= source_.size()) return 0;
        count = uint32_t(std::min<uint64_t>(count, source_.size() - position));
        source_.set_position(int64_t(position), 0);
        return source_.checked_read(bytes, count);
    }

    Archive source_;
    std::vector<char> block_;
    uint64_t block_start_ = 0;
};

void read_record(XMLNode* node, Archive& in, const std::shared_ptr<const std::string>& path, XMLStringTable& strings,
                 XMLParseBudget& work, uint32_t depth);

std::string read_string(Archive& in) {
    std::string text;
    read_texts(in, 1, [&text](std::string read) { text = std::move(read); });
    return text;
}

// Every text that the node records refer to, a node before its children.
void collect_strings(const XMLNode& node, XMLStringTable& strings, uint32_t depth) {
    check_xml_walk_depth(depth);
    if (node.type() == XMLNode::TEXT) {
        strings.add_node_text(node.text());
    } else if (node.type() == XMLNode::ELEMENT) {
        strings.add_id(node.name_id());
        for (const XMLNode::Parameter& parameter : node.parameters()) {
            strings.add_id(parameter.first);
            strings.add(parameter.second);
        }
        for (const auto& child : node.children()) collect_strings(*child, strings, depth + 1);
    }
}

}  // namespace

XMLCacheCorrupt::XMLCacheCorrupt(const std::string& file, const std::string& problem)
    : ErrorWithCStack(file + ": corrupt XML parse cache: " + problem), file_(file), problem_(problem) {}

XMLCacheCorrupt::~XMLCacheCorrupt() = default;

XMLCacheOverLimit::XMLCacheOverLimit(const std::string& file, const std::string& problem)
    : ErrorWithCStack(file + ": " + problem), file_(file), problem_(problem) {}

XMLCacheOverLimit::~XMLCacheOverLimit() = default;

// ---- XMLStringTable ----

uint64_t string_table_hashed_bytes() { return hashed_bytes; }

uint32_t XMLStringTable::add(const std::string& text) {
    hashed_bytes += text.size();
    auto it = index_.find(text);
    if (it != index_.end()) return it->second;
    const uint32_t index = uint32_t(entries_.size());
    entries_.push_back(Entry{text, no_id});
    hashed_bytes += text.size();
    index_.emplace(text, index);
    return index;
}

uint32_t XMLStringTable::add_id(script::idstring id) {
    const auto known = by_id_.find(id.id());
    if (known != by_id_.end()) return known->second;
    const uint32_t index = add(id.str());
    entries_[index].id = id.id();
    by_id_.emplace(id.id(), index);
    return index;
}

uint32_t XMLStringTable::add_node_text(const std::string& text) {
    const auto known = by_identity_.find(&text);
    if (known != by_identity_.end()) return known->second;
    const uint32_t index = add(text);
    by_identity_.emplace(&text, index);
    return index;
}

uint32_t XMLStringTable::append(std::string text) {
    // A table read from a file is only looked up by index: its texts are not entered in the map.
    entries_.push_back(Entry{std::move(text), no_id});
    return uint32_t(entries_.size() - 1);
}

script::idstring XMLStringTable::get_id(uint32_t index) {
    Entry& entry = entries_[index];
    if (entry.id == no_id) entry.id = script::idstring(entry.text).id();
    return script::idstring::from_id(entry.id);
}

std::shared_ptr<const std::string> XMLStringTable::shared_text(uint32_t index) {
    std::shared_ptr<const std::string>& shared = shared_[index];
    if (!shared) shared = std::make_shared<const std::string>(entries_[index].text);
    return shared;
}

uint32_t XMLStringTable::find(const std::string& text) const {
    hashed_bytes += text.size();
    auto it = index_.find(text);
    return it == index_.end() ? no_id : it->second;
}

// ---- definition records ----

void XMLDefine::write(Archive& out) const {
    out.write_cstring(name);
    out.write(uint32_t(param_names.size()));
    for (const std::string& parameter : param_names) out.write_cstring(parameter);
    out.write(uint32_t(order.size()));
    for (int index : order) out.write(uint32_t(index));
    out.write_cstring(body);
    out.write(uint8_t(expression ? 1 : 0));
}

void XMLDefine::read(Archive& in) {
    parameter_tables_.clear();
    name = read_string(in);
    const uint32_t count = read_count(in, 1, "parameter count");
    param_names.clear();
    param_names.reserve(count);
    read_texts(in, count, [this](std::string text) { param_names.push_back(std::move(text)); });
    const uint32_t order_count = read_count(in, 4, "parameter order count");
    // The order must name every parameter once: expansion indexes the parameters with it.
    if (order_count != count) throw_corrupt(in, "parameter order does not match the parameters");
    order.clear();
    order.reserve(order_count);
    std::vector<bool> seen(count, false);
    for (uint32_t i = 0; i < order_count; ++i) {
        const uint32_t index = read_u32(in);
        if (index >= count || seen[index]) throw_corrupt(in, "parameter order out of range");
        seen[index] = true;
        order.push_back(int(index));
    }
    body = read_string(in);
    uint8_t flag = 0;
    in.read(flag);
    expression = flag != 0;
}

// ---- XMLDocument cache ----

int XMLDocument::read_cache_header(Archive& archive) {
    if (archive.size() < 4) return 0;
    archive.set_position(0, 0);
    uint8_t header[4] = {0, 0, 0, 0};
    archive.read_exact(header, 4);
    archive.set_position(0, 0);
    if (header[0] == 'X' && header[1] == 'M' && header[2] == 'L') return int(int8_t(header[3]));
    return -1;
}

void XMLDocument::write_cache(Archive& out) {
    // A cache stopped part-way is never put in place, also when the caller catches the error.
    try {
        write_in_blocks(out, [&](Archive& blocks) {
            const uint8_t header[4] = {'X', 'M', 'L', uint8_t(cache_version)};
            blocks.checked_write(header, 4);
            XMLStringTable strings;
            collect_strings(*this, strings, 1);
            blocks.write(strings.size());
            for (uint32_t i = 0; i < strings.size(); ++i) blocks.write_cstring(strings.text(i));
            write_node_at(blocks, *this, strings, 1);
            blocks.write(uint32_t(included_files().size()));
            for (const std::string& path : included_files()) blocks.write_cstring(path);
        });
    } catch (...) {
        out.fail();
        throw;
    }
}

void XMLDocument::write_node(Archive& out, const XMLNode& node, XMLStringTable& strings, uint32_t depth) {
    // The caller's table outlives this tree: the texts found by identity are forgotten when the write ends.
    struct ForgetNodeTexts {
        XMLStringTable& strings;
        ~ForgetNodeTexts() { strings.forget_node_texts(); }
    } forget{strings};
    // Nodes stopped part-way are never put in place, also when the caller catches the error.
    try {
        write_in_blocks(out, [&](Archive& blocks) { write_node_at(blocks, node, strings, depth); });
    } catch (...) {
        out.fail();
        throw;
    }
}

void XMLDocument::write_node_at(Archive& out, const XMLNode& node, XMLStringTable& strings, uint32_t depth) {
    check_xml_walk_depth(depth);
    // A node the reader would refuse (one of no type, made by a host) fails the save rather than store a cache
    // that replaces a good one and is then refused.
    if (node.type() != TEXT && node.type() != ELEMENT && node.type() != DEFINE)
        throw ErrorWithCStack("XML node of no known type cannot be stored in the parse cache");
    out.write(node.type());
    if (node.type() == TEXT) {
        out.write(strings.add_node_text(node.text()));
    } else if (node.type() == ELEMENT) {
        out.write(strings.add_id(node.name_id()));
        out.write(uint32_t(node.parameters().size()));
        for (const Parameter& parameter : node.parameters()) {
            out.write(strings.add_id(parameter.first));
            out.write(strings.add(parameter.second));
        }
        out.write(uint32_t(node.children().size()));
        for (const auto& child : node.children()) write_node_at(out, *child, strings, depth + 1);
    } else if (node.type() == DEFINE) {
        node.define().write(out);
    }
}

bool XMLDocument::read_cache(Archive& cache) {
    Archive in(cache.name(), new BlockReadStore(cache), 0, cache.size(), false);
    try {
        in.set_position(0, 0);
        uint8_t header[4];
        in.read_exact(header, 4);
        work_ = XMLParseBudget();
        XMLStringTable strings;
        read_texts(in, read_count(in, 1, "string count"), [&](std::string text) {
            charge_cache_steps(in, work_, 1);
            strings.append(std::move(text));
        });
        // The tree is gone over once before any of it is made, so that a cache refused for what it would hold
        // has taken no more than its string table.
        const uint64_t tree = in.position();
        const XMLParseBudget counted = work_;
        read_record(nullptr, in, nullptr, strings, work_, 1);
        in.set_position(int64_t(tree), 0);
        work_ = counted;
        read_node(*this, in, std::make_shared<const std::string>(path()), strings);
        // A parse records one file for each include it counts, and the loader asks the file system about each.
        const uint32_t files = read_count(in, 1, "included file count");
        if (files > xml_limits().max_includes) throw_corrupt(in, "included file count too large");
        for (uint32_t i = 0; i < files; ++i) {
            std::string file = read_string(in);
            charge_cache_steps(in, work_, 1 + file.size());
            included_files_.insert(std::move(file));
        }
    } catch (const std::runtime_error&) {
        // A list cut short names no include of the document's (and may hold the writer's name).
        included_files_.clear();
        if (rethrow_enabled()) throw;
        reset_node();
        return false;
    } catch (const std::bad_alloc&) {
        // What was read is let go. Memory out is no fault of the cache: it ends the load as itself, whatever the
        // switch, so that no caller takes it for a cache to pass over.
        included_files_.clear();
        reset_node();
        throw;
    }
    return true;
}

namespace {

// Reads one node record and its subtree into node or, with node null, only goes over it, checking and counting
// everything that it would hold.
void read_record(XMLNode* node, Archive& in, const std::shared_ptr<const std::string>& path, XMLStringTable& strings,
                 XMLParseBudget& work, uint32_t depth) {
    if (depth > xml_limits().max_element_depth) throw_corrupt(in, "elements nested too deeply");
    charge_cache_steps(in, work, 1);
    // A cache holds no more nodes than a parse may make.
    const std::string too_many = add_work(work, &XMLParseBudget::nodes, &XMLLimits::max_nodes, 1, "Nodes");
    if (!too_many.empty()) throw_over_limit(in, too_many);
    const uint32_t type = read_u32(in);
    // Only the three node types exist. The root may be a definition as well as an element: a document whose
    // root element is an "xdefine" is stored that way.
    if (type != XMLNode::ELEMENT && type != XMLNode::TEXT && type != XMLNode::DEFINE)
        throw_corrupt(in, "unknown node type");
    if (node != nullptr) {
        node->set_file_name(path);
        node->set_line(0);
        node->set_type(type);
        node->clear_children();
        node->clear_parameters();
    }
    if (type == XMLNode::TEXT) {
        // Text nodes that name one entry share its text; what they would take as copies of their own is counted.
        const uint32_t index = read_index(in, strings);
        charge_copied_bytes(in, work, strings.text(index).size(), "Texts");
        if (node != nullptr) node->set_text(strings.shared_text(index));
    } else if (type == XMLNode::ELEMENT) {
        const script::idstring name = strings.get_id(read_index(in, strings));
        if (node != nullptr) node->set_name_id(name);
        const uint32_t parameters = read_count(in, 8, "parameter count");
        // A repeated name keeps its first position and takes the later value, as in the parser; positions are
        // found by name so that many parameters cost each one step.
        std::vector<XMLNode::Parameter> read;
        std::unordered_map<uint32_t, size_t> position_of;
        if (node != nullptr) {
            read.reserve(parameters);
            position_of.reserve(parameters);
        }
        for (uint32_t i = 0; i < parameters; ++i) {
            charge_cache_steps(in, work, 1);
            const script::idstring parameter = strings.get_id(read_index(in, strings));
            const std::string& value = strings.text(read_index(in, strings));
            charge_copied_bytes(in, work, value.size(), "Parameter values");
            if (node == nullptr) continue;
            const auto [at, added] = position_of.try_emplace(parameter.id(), read.size());
            if (added)
                read.emplace_back(parameter, value);
            else
                read[at->second].second = value;
        }
        if (node != nullptr) node->set_parameters(std::move(read));
        const uint32_t children = read_count(in, 4, "child count");
        for (uint32_t i = 0; i < children; ++i) {
            if (node == nullptr) {
                read_record(nullptr, in, path, strings, work, depth + 1);
                continue;
            }
            auto child = std::make_unique<XMLNode>();
            read_record(child.get(), in, path, strings, work, depth + 1);
            node->append_child(std::move(child));
        }
    } else {
        XMLDefine define;
        define.read(in);
        // Its parameter names are items of the record as nodes and parameters are.
        charge_cache_steps(in, work, define.param_names.size());
        if (node != nullptr) node->set_define(std::move(define));
    }
}

}  // namespace

void XMLDocument::read_node(XMLNode& node, Archive& in, const std::shared_ptr<const std::string>& path,
                            XMLStringTable& strings, uint32_t depth) {
    read_record(&node, in, path, strings, work_, depth);
}

}  // namespace kst
