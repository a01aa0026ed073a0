#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/errors.h"
#include "utility/archive.h"
#include "utility/data_store.h"
#include "xml/xml_cache.h"
#include "xml/xml_define.h"
#include "xml/xml_document.h"
#include "xml_test_support.h"

namespace kst {
namespace {

constexpr uint64_t one_day = 864000000000ull;

std::string cache_bytes(XMLDocument& document) {
    auto* store = new MemoryDataStore();
    Archive out("out.bin", store, 0, 0, true);
    document.write_cache(out);
    return std::string(reinterpret_cast<const char*>(store->data()), store->size());
}

// Reads bytes as a cache file into document; the bytes must outlive the call.
bool read_bytes(XMLDocument& document, const std::string& bytes) {
    Archive in("in.bin", new ConstMemoryDataStore(bytes.data(), uint32_t(bytes.size())), 0, bytes.size(), false);
    return document.read_cache(in);
}

// Builds cache files word by word.
class CacheBuilder {
public:
    CacheBuilder& word(uint32_t value) {
        bytes_.append(reinterpret_cast<const char*>(&value), 4);
        return *this;
    }
    CacheBuilder& text(const std::string& value) {
        bytes_ += value;
        bytes_.push_back('\0');
        return *this;
    }
    CacheBuilder& byte(uint8_t value) {
        bytes_.push_back(char(value));
        return *this;
    }
    std::string bytes() const { return std::string("XML\x01", 4) + bytes_; }

private:
    std::string bytes_;
};

TEST(XMLParseCache, StringTableSharesTexts) {
    XMLDocument document;
    ASSERT_TRUE(document.parse_text("<a b=\"a\">a</a>"));
    const std::string expected = CacheBuilder()
                                     .word(2)
                                     .text("a")
                                     .text("b")  // string table
                                     .word(1)
                                     .word(0)
                                     .word(1)
                                     .word(1)
                                     .word(0)  // element a, b="a"
                                     .word(1)
                                     .word(2)
                                     .word(0)  // one text child "a"
                                     .word(0)  // no included files
                                     .bytes();
    EXPECT_EQ(cache_bytes(document), expected);
}

TEST(XMLParseCache, BareElementIsFourWords) {
    XMLDocument document;
    ASSERT_TRUE(document.parse_text("<e/>"));
    const std::string bytes = cache_bytes(document);
    EXPECT_EQ(bytes, CacheBuilder().word(1).text("e").word(1).word(0).word(0).word(0).word(0).bytes());
}

TEST(XMLParseCache, RoundTrip) {
    XMLDocument source;
    ASSERT_TRUE(
        source.parse_text("<r a=\"1\" b=\"x y\">\n"
                          "  <xdefine name=\"F(p, pq)\" value=\"$pq$p\"/>\n"
                          "  <xdefine name=\"E\" expression=\"1+1\"/>\n"
                          "  <e a=\"@F(1,2)\">text<g/>more</e>\n"
                          "  <e a=\"1\"/>\n"
                          "</r>"));
    source.add_included_file("Inc/B.xml");
    source.add_included_file("a.xml");
    const std::string bytes = cache_bytes(source);

    XMLDocument copy;
    ASSERT_TRUE(read_bytes(copy, bytes));
    EXPECT_EQ(copy.included_files(), (std::set<std::string>{"a.xml", "inc\\b.xml"}));
    ASSERT_EQ(copy.num_children(), 4);
    EXPECT_EQ(copy.child(0)->type(), XMLNode::DEFINE);
    EXPECT_EQ(copy.child(0)->name_id().id(), 0u);  // a definition node's name is not stored
    EXPECT_EQ(copy.child(0)->define(), source.child(0)->define());
    EXPECT_TRUE(copy.child(1)->define().expression);
    EXPECT_TRUE(*copy.child(2) == *source.child(2));
    EXPECT_EQ(copy.child(2)->parameter("a"), "21");
    EXPECT_EQ(copy.parameters(), source.parameters());
    EXPECT_EQ(copy.child(2)->line(), 0u);
    // Writing what was read gives the same bytes.
    EXPECT_EQ(cache_bytes(copy), bytes);
}

// A tree holding a node the reader would refuse (one a host made and never gave a type) is refused by the writer,
// directly and through a document's cache, so that the save fails rather than put an unreadable cache in place.
TEST(XMLParseCache, ANodeOfNoTypeIsRefusedByTheWriter) {
    XMLDocument source;
    ASSERT_TRUE(source.parse_text("<root/>"));
    auto untyped = std::make_unique<XMLNode>();
    auto leaf = std::make_unique<XMLNode>();
    leaf->set_type(XMLNode::ELEMENT);
    leaf->set_name(script::idstring("leaf"));
    untyped->append_child(std::move(leaf));
    source.append_child(std::move(untyped));
    const char* expected = "XML node of no known type cannot be stored in the parse cache";
    try {
        cache_bytes(source);
        ADD_FAILURE() << "write_cache stored a node of no type";
    } catch (const ErrorWithCStack& error) {
        EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
    }
    Archive out("out.bin", new MemoryDataStore(), 0, 0, true);
    XMLStringTable strings;
    EXPECT_THROW(source.write_node(out, source, strings), ErrorWithCStack);
}

// Reading an element's parameters finds each name's position by its id: the steps follow the number of
// parameters, and a repeated name keeps its first position and takes the later value.
TEST(XMLParseCache, ManyParametersCostOneStepEach) {
    const auto steps_for = [](int count) {
        CacheBuilder builder;
        builder.word(uint32_t(count + 1)).text("e");
        for (int i = 0; i < count; ++i) builder.text("p" + std::to_string(i));
        builder.word(XMLNode::ELEMENT).word(0).word(uint32_t(count + 1));
        for (int i = 0; i < count; ++i) builder.word(uint32_t(i + 1)).word(0);
        builder.word(1).word(uint32_t(count)).word(0).word(0);  // p0 again, with the value "p<count-1>"
        const std::string bytes = builder.bytes();
        XMLDocument document;
        EXPECT_TRUE(read_bytes(document, bytes));
        EXPECT_EQ(document.parameters().size(), size_t(count));
        EXPECT_EQ(document.parameters().front().second, "p" + std::to_string(count - 1));
        return document.work().reader_steps;
    };
    const uint64_t small = steps_for(5000);
    const uint64_t large = steps_for(10000);
    EXPECT_GE(small, 5000u);
    EXPECT_LE(large, 2 * small + 8);

    test::ScopedXMLSettings settings;
    xml_limits().max_reader_steps = 1000;
    try {
        steps_for(1000);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "in.bin: Reader steps over the limit of 1000");
    }
}

// A cache of about `bytes` bytes whose root holds bytes / 16 text nodes naming one text of bytes / 2.
std::string text_nodes_naming_one_text(uint32_t bytes) {
    CacheBuilder cache;
    cache.word(2).text("r").text(std::string(bytes / 2, 's'));
    cache.word(XMLNode::ELEMENT).word(0).word(0).word(bytes / 16);
    for (uint32_t i = 0; i < bytes / 16; ++i) cache.word(XMLNode::TEXT).word(1);
    return cache.word(0).bytes();
}

// A cache of about `bytes` bytes holding a definition with bytes / 5 empty parameter names.
std::string empty_parameter_names(uint32_t bytes) {
    const uint32_t names = bytes / 5;
    CacheBuilder cache;
    cache.word(1).text("r").word(XMLNode::ELEMENT).word(0).word(0).word(1);
    cache.word(XMLNode::DEFINE).text("@F").word(names);
    for (uint32_t i = 0; i < names; ++i) cache.text("");
    cache.word(names);
    for (uint32_t i = 0; i < names; ++i) cache.word(i);
    return cache.text("x").byte(0).word(0).bytes();
}

// A cache of about `bytes` bytes whose root holds bytes / 24 elements, each with one parameter whose value is one
// text of bytes / 2.
std::string values_naming_one_text(uint32_t bytes) {
    CacheBuilder cache;
    cache.word(2).text("r").text(std::string(bytes / 2, 's'));
    cache.word(XMLNode::ELEMENT).word(0).word(0).word(bytes / 24);
    for (uint32_t i = 0; i < bytes / 24; ++i) cache.word(XMLNode::ELEMENT).word(0).word(1).word(0).word(1).word(0);
    return cache.word(0).bytes();
}

// What a cache read holds follows the cache's size, whatever its records name: text nodes naming one long text
// share it, and the empty parameter names of a definition take their own room (not that of the chunk they were
// read with) and count as items read. Parameter values copied from one long text are refused, naming the file,
// once they pass 64 times the cache's size.
TEST(XMLParseCache, MemoryHeldFollowsTheCachesSize) {
    struct Shape {
        const char* name;
        std::string (*make)(uint32_t bytes);
        const char* error;  // "%" stands for the limit
    };
    const Shape shapes[] = {
        {"text nodes naming one text", text_nodes_naming_one_text,
         "in.bin: Texts of the parse cache over the limit of % bytes"},
        {"empty parameter names", empty_parameter_names, "no error"},
        {"values naming one text", values_naming_one_text,
         "in.bin: Parameter values of the parse cache over the limit of % bytes"},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        int64_t held[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const std::string bytes = shape.make(16384u << k);
            uint64_t steps = 0;
            std::string message;
            held[k] = test::bytes_held_after(
                [&](XMLDocument& document) {
                    try {
                        read_bytes(document, bytes);
                    } catch (...) {
                        steps = document.work().reader_steps;
                        throw;
                    }
                    steps = document.work().reader_steps;
                },
                message);
            if (held[k] < 0) GTEST_SKIP() << "this build counts no allocations";
            std::string error = shape.error;
            if (error.find('%') != std::string::npos)
                error.replace(error.find('%'), 1, std::to_string(64 * bytes.size()));
            EXPECT_EQ(message, error);
            // Each text, node, parameter and parameter name of a cache read whole is an item read.
            if (error == "no error") {
                EXPECT_GE(steps, bytes.size() / 24) << "cache of " << bytes.size() << " bytes";
            }
            EXPECT_LE(held[k], int64_t(80 * bytes.size())) << "cache of " << bytes.size() << " bytes";
        }
        EXPECT_LE(held[1], 2 * held[0] + 4096) << "held " << held[0] << " then " << held[1];
    }
}

// A read-only store that counts the reads made of it: each would be a system call on a file.
class CountingStore : public ConstMemoryDataStore {
public:
    CountingStore(const std::string& bytes, uint64_t& reads)
        : ConstMemoryDataStore(bytes.data(), uint32_t(bytes.size())), reads_(reads) {}
    uint32_t read(uint64_t position, void* bytes, uint32_t count) override {
        ++reads_;
        return ConstMemoryDataStore::read(position, bytes, count);
    }

private:
    uint64_t& reads_;
};

// A cache is read from its file a block at a time, not a field at a time.
TEST(XMLParseCache, AReadCostsAStoreReadPerBlockNotPerField) {
    uint64_t reads[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        std::string text = "<r>";
        for (int i = 0; i < (2000 << k); ++i) {
            text += "<e a=\"" + std::to_string(i) + "\">t" + std::to_string(i) + "</e>";
        }
        text += "</r>";
        XMLDocument source;
        ASSERT_TRUE(source.parse_text(text));
        const std::string bytes = cache_bytes(source);
        XMLDocument document;
        Archive in("in.bin", new CountingStore(bytes, reads[k]), 0, bytes.size(), false);
        ASSERT_TRUE(document.read_cache(in));
        EXPECT_TRUE(document == source);
        EXPECT_LE(reads[k], 2 + bytes.size() / 16384) << "cache of " << bytes.size() << " bytes";
    }
    EXPECT_LE(reads[1], 2 * reads[0] + 2);
}

// A store that counts the writes made to it: each would be a system call on a file.
class WriteCountingStore : public MemoryDataStore {
public:
    explicit WriteCountingStore(uint64_t& writes) : writes_(writes) {}
    uint32_t write(uint64_t position, const void* bytes, uint32_t count) override {
        ++writes_;
        return MemoryDataStore::write(position, bytes, count);
    }

private:
    uint64_t& writes_;
};

// A cache, a tree written on its own and a tree written as text lines reach the file a block at a time, not a field
// or a token at a time, from the archive's position on; the bytes are those of the records.
TEST(XMLParseCache, AWriteCostsAStoreWritePerBlockNotPerField) {
    uint64_t writes[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        std::string text = "<r>";
        for (int i = 0; i < (2000 << k); ++i) {
            text += "<e a=\"" + std::to_string(i) + "\">t" + std::to_string(i) + "</e>";
        }
        text += "</r>";
        XMLDocument source;
        ASSERT_TRUE(source.parse_text(text));
        auto* store = new WriteCountingStore(writes[k]);
        Archive out("out.bin", store, 0, 0, true);
        out.write(uint32_t(7));
        source.write_cache(out);
        const uint64_t cache_writes = writes[k];
        EXPECT_LE(cache_writes, 3 + store->size() / 16384) << "cache of " << store->size() << " bytes";
        EXPECT_EQ(out.position(), store->size());
        const std::string bytes(reinterpret_cast<const char*>(store->data()) + 4, store->size() - 4);
        XMLDocument document;
        ASSERT_TRUE(read_bytes(document, bytes));
        EXPECT_TRUE(document == source);

        const uint64_t before = store->size();
        XMLStringTable strings;
        source.write_node(out, source, strings);
        const uint64_t node_writes = writes[k];
        EXPECT_LE(node_writes - cache_writes, 2 + (store->size() - before) / 16384);
        EXPECT_EQ(out.position(), store->size());

        // The tree as text lines.
        const uint64_t text_start = store->size();
        source.write(out);
        EXPECT_LE(writes[k] - node_writes, 2 + (store->size() - text_start) / 16384);
        EXPECT_EQ(out.position(), store->size());
        const std::string lines(reinterpret_cast<const char*>(store->data()) + text_start, store->size() - text_start);
        EXPECT_NE(lines.find("<e a=\"" + std::to_string((2000 << k) - 1) + "\">\r\n"), std::string::npos);
    }
    EXPECT_LE(writes[1], 2 * writes[0] + 2);
}

// A tree whose nodes share texts and names: a cache read of `nodes` text nodes naming one 512-byte text (within the
// copy limit), a cache read of `nodes` elements named, and with a parameter named, by one 8 KB text, and a host's
// copies of one element so named, holding a 1 KB text.
void make_tree_sharing_texts(XMLDocument& document, uint32_t nodes, int shape) {
    if (shape == 2) {
        document.set_type(XMLNode::ELEMENT);
        document.set_name(script::idstring("r"));
        XMLNode copied;
        copied.set_type(XMLNode::ELEMENT);
        copied.set_name(script::idstring(std::string(8192, 'n')));
        auto text = std::make_unique<XMLNode>();
        text->set_type(XMLNode::TEXT);
        text->set_text(std::string(1024, 't'));
        copied.append_child(std::move(text));
        for (uint32_t i = 0; i < nodes; ++i) document.append_child_copy(copied);
        return;
    }
    CacheBuilder cache;
    cache.word(2).text("r").text(std::string(shape == 0 ? 512 : 8192, 's'));
    cache.word(XMLNode::ELEMENT).word(0).word(0).word(nodes);
    for (uint32_t i = 0; i < nodes; ++i) {
        if (shape == 0)
            cache.word(XMLNode::TEXT).word(1);
        else
            cache.word(XMLNode::ELEMENT).word(1).word(1).word(1).word(0).word(0);
    }
    const std::string bytes = cache.word(0).bytes();
    EXPECT_TRUE(read_bytes(document, bytes));
}

// Writing a tree looks each text and name up once, however many nodes share it: a cache written again, or the
// copies a host made, cost the texts the cache holds and the nodes, not a shared text's length per node.
TEST(XMLParseCache, AWriteLooksASharedTextUpOnce) {
    const char* shapes[] = {"text nodes naming one text", "elements named by one text", "copies of one element"};
    for (int shape = 0; shape < 3; ++shape) {
        SCOPED_TRACE(shapes[shape]);
        uint64_t hashed[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            auto source = std::make_unique<XMLDocument>();
            make_tree_sharing_texts(*source, 2000u << k, shape);
            const uint64_t before = string_table_hashed_bytes();
            const std::string bytes = cache_bytes(*source);
            hashed[k] = string_table_hashed_bytes() - before;
            EXPECT_LE(hashed[k], 2 * bytes.size()) << "cache of " << bytes.size() << " bytes";
            XMLDocument document;
            ASSERT_TRUE(read_bytes(document, bytes));
            EXPECT_TRUE(document == *source);

            // Nodes written into a table the caller holds, then, once that tree is gone, another tree through the
            // same table: each text is still looked up by what it says.
            Archive out("out.bin", new MemoryDataStore(), 0, 0, true);
            XMLStringTable strings;
            const uint64_t node_before = string_table_hashed_bytes();
            source->write_node(out, *source, strings);
            EXPECT_LE(string_table_hashed_bytes() - node_before, 2 * bytes.size());
            source.reset();
            XMLDocument other;
            ASSERT_TRUE(other.parse_text("<o>" + std::string(512, 'o') + "</o>"));
            other.write_node(out, other, strings);
            EXPECT_NE(strings.find(std::string(512, 'o')), XMLStringTable::no_id);
        }
        EXPECT_LE(hashed[1], 2 * hashed[0] + 64);
    }
}

// Texts and values that many records share are counted as the copies a walk over the texts or a copy of the tree
// takes of them, and a cache over the limit is refused before its tree is made: what it held then is its string
// table. One under the limit gives a text of the root within the limit.
TEST(XMLParseCache, ARefusedCacheTakesNoMoreThanItsStrings) {
    for (auto make : {text_nodes_naming_one_text, values_naming_one_text}) {
        for (int k = 0; k < 2; ++k) {
            const std::string bytes = make(16384u << k);
            std::string message;
            const int64_t held =
                test::bytes_held_after([&](XMLDocument& document) { read_bytes(document, bytes); }, message);
            EXPECT_NE(message.find("of the parse cache over the limit of " + std::to_string(64 * bytes.size())),
                      std::string::npos)
                << message;
            if (held < 0) continue;  // this build counts no allocations
            EXPECT_LE(held, int64_t(4 * bytes.size())) << message;
        }
    }
    CacheBuilder cache;
    cache.word(2).text("r").text(std::string(500, 's'));
    cache.word(XMLNode::ELEMENT).word(0).word(0).word(2000);
    for (uint32_t i = 0; i < 2000; ++i) cache.word(XMLNode::TEXT).word(1);
    const std::string bytes = cache.word(0).bytes();
    XMLDocument document;
    ASSERT_TRUE(read_bytes(document, bytes));
    EXPECT_EQ(document.get_text(), std::string(500 * 2000, 's'));
    EXPECT_LE(document.get_text().size(), 64 * bytes.size());
}

// A cache holds no more nodes than a parse may make.
TEST(XMLParseCache, NodesAreHeldToTheNodeLimit) {
    test::ScopedXMLSettings settings;
    xml_limits().max_nodes = 1000;
    for (const uint32_t children : {999u, 1000u}) {
        CacheBuilder cache;
        cache.word(2).text("r").text("t").word(XMLNode::ELEMENT).word(0).word(0).word(children);
        for (uint32_t i = 0; i < children; ++i) cache.word(XMLNode::TEXT).word(1);
        const std::string bytes = cache.word(0).bytes();
        XMLDocument document;
        if (children == 999) {
            EXPECT_TRUE(read_bytes(document, bytes));
            EXPECT_EQ(document.num_children(), 999);
            continue;
        }
        try {
            read_bytes(document, bytes);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), "in.bin: Nodes over the limit of 1000");
        }
    }
}

TEST(XMLParseCache, DefinitionAsTheRootRoundTrips) {
    // A document whose root element is a definition is stored as a definition record; reading it back gives
    // that definition, not a damaged-file error.
    XMLDocument source;
    ASSERT_TRUE(source.parse_text("<xdefine name=\"F(a)\" value=\"[$a]\"/>"));
    ASSERT_EQ(source.type(), XMLNode::DEFINE);
    const std::string bytes = cache_bytes(source);
    // Read into a document that held a parsed tree: what comes from the cache carries no line.
    XMLDocument copy;
    ASSERT_TRUE(copy.parse_text("\n\n<r/>"));
    ASSERT_EQ(copy.line(), 3u);
    ASSERT_TRUE(read_bytes(copy, bytes));
    EXPECT_EQ(copy.type(), XMLNode::DEFINE);
    EXPECT_EQ(copy.line(), 0u);
    EXPECT_EQ(copy.define(), source.define());
    EXPECT_EQ(cache_bytes(copy), bytes);
}

TEST(XMLParseCache, NoIncludedFilesKeepsTheSet) {
    XMLDocument document;
    document.add_included_file("kept.xml");
    ASSERT_TRUE(read_bytes(document, CacheBuilder().word(1).text("e").word(1).word(0).word(0).word(0).word(0).bytes()));
    EXPECT_EQ(document.included_files(), (std::set<std::string>{"kept.xml"}));
    EXPECT_EQ(document.name(), "e");
}

TEST(XMLParseCache, Header) {
    XMLDocument document;
    auto header = [&](const std::string& bytes) {
        Archive in("h", new ConstMemoryDataStore(bytes.data(), uint32_t(bytes.size())), 0, bytes.size(), false);
        return document.read_cache_header(in);
    };
    EXPECT_EQ(header(std::string("XML\x01", 4)), 1);
    EXPECT_EQ(header(std::string("XML\x02rest", 8)), 2);
    EXPECT_EQ(header(std::string("XML\xFF", 4)), -1);  // the version byte is signed
    EXPECT_EQ(header("XMX\x01"), -1);
    EXPECT_EQ(header("XML"), 0);
}

TEST(XMLParseCache, DamagedFilesAreErrorsNotCrashes) {
    const std::string valid = [] {
        XMLDocument source;
        EXPECT_TRUE(source.parse_text("<r a=\"1\"><xdefine name=\"F(p,q)\" value=\"$p\"/><e>t</e></r>"));
        source.add_included_file("x.xml");
        return cache_bytes(source);
    }();
    // Every truncation of a valid file.
    for (size_t length = 4; length < valid.size(); ++length) {
        SCOPED_TRACE(length);
        const std::string cut = valid.substr(0, length);
        XMLDocument document;
        EXPECT_THROW(read_bytes(document, cut), std::runtime_error);
    }

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string deep;
    {
        CacheBuilder builder;
        builder.word(1).text("a");
        for (int i = 0; i < 100000; ++i) builder.word(1).word(0).word(0).word(1);
        deep = builder.bytes();
    }
    const Case cases[] = {
        {"string count too large", CacheBuilder().word(0xFFFFFFFF).text("a").bytes()},
        {"string index out of range", CacheBuilder().word(1).text("a").word(1).word(5).word(0).word(0).word(0).bytes()},
        {"child count too large", CacheBuilder().word(1).text("a").word(1).word(0).word(0).word(0xFFFFFFFF).bytes()},
        {"parameter count too large", CacheBuilder().word(1).text("a").word(1).word(0).word(0x20000000).bytes()},
        {"unknown node type", CacheBuilder().word(1).text("a").word(3).bytes()},
        {"unknown node type", CacheBuilder().word(1).text("a").word(1).word(0).word(0).word(1).word(7).word(0).bytes()},
        {"parameter order out of range", CacheBuilder()
                                             .word(1)
                                             .text("a")
                                             .word(1)
                                             .word(0)
                                             .word(0)
                                             .word(1)
                                             .word(4)
                                             .text("@F")
                                             .word(1)
                                             .text("$p")
                                             .word(1)
                                             .word(3)
                                             .text("b")
                                             .byte(0)
                                             .word(0)
                                             .bytes()},
        {"parameter order does not match the parameters", CacheBuilder()
                                                              .word(1)
                                                              .text("a")
                                                              .word(1)
                                                              .word(0)
                                                              .word(0)
                                                              .word(1)
                                                              .word(4)
                                                              .text("@F")
                                                              .word(1)
                                                              .text("$p")
                                                              .word(0)
                                                              .text("b")
                                                              .byte(0)
                                                              .word(0)
                                                              .bytes()},
        {"elements nested too deeply", deep},
        {"included file count too large",
         CacheBuilder().word(1).text("a").word(1).word(0).word(0).word(0).word(1000).bytes()},
        // More files than the includes one parse may count, each of which loading would look up.
        {"included file count too large",
         [] {
             CacheBuilder builder;
             builder.word(1).text("a").word(1).word(0).word(0).word(0).word(1025);
             for (int i = 0; i < 1025; ++i) builder.text("f");
             return builder.bytes();
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLDocument document;
        try {
            read_bytes(document, c.bytes);
            ADD_FAILURE() << "no error";
        } catch (const XMLCacheCorrupt& e) {
            EXPECT_EQ(e.problem(), c.what);
            EXPECT_NE(std::string(e.what()).find(std::string("in.bin: corrupt XML parse cache: ") + c.what),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(XMLParseCache, RethrowOffGivesFalseAndAnEmptyDocument) {
    test::ScopedXMLSettings settings;
    xml_switches().rethrow = false;
    XMLDocument document;
    EXPECT_FALSE(read_bytes(document, CacheBuilder().word(1).text("a").word(9).bytes()));
    EXPECT_EQ(document.type(), XMLNode::NONE);
}

class XMLCacheLoading : public testing::Test {
protected:
    test::MemFileSystem& fs() { return vfs_.files; }
    std::string cache_of(const std::string& text) {
        XMLDocument source;
        EXPECT_TRUE(source.parse_text(text));
        return cache_bytes(source);
    }
    test::MemVfs vfs_;
    test::ScopedXMLSettings settings_;
};

// Every node of a document keeps its file's path, but the nodes share one copy of it: a document of many
// elements 1,900 folders down holds what it would at a short path, whether it is parsed or read from its cache.
TEST_F(XMLCacheLoading, NodesShareTheDocumentsPath) {
    std::string path;
    for (int i = 0; i < 1900; ++i) path += "d/";
    path += "deep.xml";
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "read from its cache" : "parsed");
        int64_t held[2] = {0, 0};
        size_t document_bytes[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            std::string text = "<r>";
            for (int i = 0; i < (1000 << k); ++i) text += "<e/>";
            text += "</r>";
            document_bytes[k] = text.size();
            fs().add(path, text, 10 * one_day);
            if (cached)
                fs().add(path + ".bin", cache_of(text), 10 * one_day);
            else
                fs().erase(path + ".bin");
            std::string message;
            held[k] = test::bytes_held_after(
                [&](XMLDocument& document) {
                    ASSERT_TRUE(document.load(path));
                    ASSERT_EQ(document.num_children(), 1000 << k);
                    EXPECT_EQ(document.child(999)->file_name(), path);
                    EXPECT_EQ(&document.child(999)->file_name(), &document.child(0)->file_name());
                },
                message);
            if (held[k] < 0) GTEST_SKIP() << "this build counts no allocations";
            EXPECT_EQ(message, "no error");
            // An element of four bytes takes one node; its copy of a 3,808-byte path would take far more.
            EXPECT_LE(held[k], int64_t(160 * document_bytes[k])) << "document of " << document_bytes[k] << " bytes";
        }
        EXPECT_LE(held[1], 2 * held[0] + 4096) << "held " << held[0] << " then " << held[1];
    }
}

TEST_F(XMLCacheLoading, CacheUsedWhenNotOlderThanTheText) {
    fs().add("set.xml", "<text/>", 10 * one_day);
    fs().add("set.xml.bin", cache_of("<cached/>"), 10 * one_day);
    XMLDocument equal;
    ASSERT_TRUE(equal.load("set.xml"));
    EXPECT_EQ(equal.name(), "cached");

    fs().set_time("set.xml.bin", 9 * one_day);
    XMLDocument older;
    ASSERT_TRUE(older.load("set.xml"));
    EXPECT_EQ(older.name(), "text");

    XMLDocument ignored;
    ignored.set_no_cache(true);
    fs().set_time("set.xml.bin", 11 * one_day);
    ASSERT_TRUE(ignored.load("set.xml"));
    EXPECT_EQ(ignored.name(), "text");

    fs().erase("set.xml");
    fs().set_time("set.xml.bin", 1);
    XMLDocument only_cache;
    ASSERT_TRUE(only_cache.load("set.xml"));
    EXPECT_EQ(only_cache.name(), "cached");
    EXPECT_EQ(only_cache.file_name(), "set.xml");
    EXPECT_EQ(only_cache.line(), 0u);
}

TEST_F(XMLCacheLoading, WrongHeaderIsIgnored) {
    fs().add("set.xml", "<text/>", one_day);
    std::string bytes = cache_of("<cached/>");
    bytes[3] = 2;
    fs().add("set.xml.bin", bytes, 2 * one_day);
    XMLDocument document;
    ASSERT_TRUE(document.load("set.xml"));
    EXPECT_EQ(document.name(), "text");
}

TEST_F(XMLCacheLoading, StaleCacheIsReplacedByTheText) {
    fs().add("inc.xml", "<i><from_include/></i>", 5 * one_day);
    fs().add("set.xml", "<text><xi:include href=\"inc.xml\"/></text>", one_day);
    // A cache of "<cached/>" recording its includes and, marked, the name that wrote it.
    const auto cached_source = [](std::initializer_list<const char*> includes) {
        CacheBuilder cache;
        cache.word(1).text("cached").word(1).word(0).word(0).word(0).word(uint32_t(includes.size() + 1));
        cache.text("\\set.xml");
        for (const char* included : includes) cache.text(included);
        return cache.bytes();
    };
    fs().add("set.xml.bin", cached_source({"inc.xml"}), 4 * one_day);

    XMLDocument stale;
    ASSERT_TRUE(stale.load("set.xml"));
    EXPECT_EQ(stale.name(), "text");
    EXPECT_EQ(stale.child(0)->name(), "from_include");
    EXPECT_EQ(stale.included_files(), (std::set<std::string>{"inc.xml"}));

    xml_switches().include_time_check = false;
    XMLDocument unchecked;
    ASSERT_TRUE(unchecked.load("set.xml"));
    EXPECT_EQ(unchecked.name(), "cached");

    // An include missing now is no answer of the cache's, whatever the times.
    fs().add("set.xml.bin", cached_source({"inc.xml", "gone.xml"}), 4 * one_day);
    XMLDocument missing;
    ASSERT_TRUE(missing.load("set.xml"));
    EXPECT_EQ(missing.name(), "text");
}

TEST_F(XMLCacheLoading, DamagedCacheFailsWithoutTryingTheText) {
    fs().add("set.xml", "<text/>", one_day);
    fs().add("set.xml.bin", CacheBuilder().word(1).text("a").word(9).bytes(), 2 * one_day);
    XMLDocument document;
    EXPECT_THROW(document.load("set.xml"), ErrorWithCStack);
    xml_switches().rethrow = false;
    XMLDocument quiet;
    EXPECT_FALSE(quiet.load("set.xml"));
}

TEST_F(XMLCacheLoading, WrittenWhenTheSwitchIsOn) {
    xml_switches().cache_write = true;
    fs().add("inc.xml", "<i><x/></i>", one_day);
    fs().add("set.xml", "<text a=\"1\"><xi:include href=\"inc.xml\"/></text>", one_day);
    XMLDocument document;
    ASSERT_TRUE(document.load("set.xml"));
    ASSERT_TRUE(fs().has("set.xml.bin"));
    fs().set_time("set.xml.bin", 2 * one_day);
    fs().erase("set.xml");
    XMLDocument cached;
    ASSERT_TRUE(cached.load("set.xml"));
    EXPECT_TRUE(static_cast<const XMLNode&>(cached) == static_cast<const XMLNode&>(document));
    EXPECT_EQ(cached.included_files(), document.included_files());
}

// A load that fails on a cache cut inside its include list leaves no include (and no writer's name) in the
// document, and a later load into the same document lists only what it included and (errors reaching the caller) writes its cache.
TEST_F(XMLCacheLoading, ACacheCutInItsIncludeListLeavesNoIncludeBehind) {
    xml_switches().cache_write = true;
    fs().add("inc.xml", "<i><x/></i>", one_day);
    fs().add("set.xml", "<text><xi:include href=\"inc.xml\"/></text>", one_day);
    fs().add("plain.xml", "<plain/>", one_day);
    XMLDocument writer;
    ASSERT_TRUE(writer.load("set.xml"));
    const std::string whole = fs().bytes("set.xml.bin");
    // The include list ends the cache: its count and the two names, "inc.xml" and the writer's marked name.
    const size_t list_bytes = 4 + sizeof("inc.xml") + sizeof("\\set.xml");
    ASSERT_GT(whole.size(), list_bytes);
    for (const bool rethrow : {true, false}) {
        xml_switches().rethrow = rethrow;
        for (size_t cut = 1; cut <= list_bytes; ++cut) {
            fs().add("set.xml.bin", whole.substr(0, whole.size() - cut), 2 * one_day);
            XMLDocument document;
            bool loaded = true;
            try {
                loaded = document.load("set.xml");
            } catch (const std::runtime_error&) {
                loaded = false;
            }
            EXPECT_FALSE(loaded) << cut;
            EXPECT_TRUE(document.included_files().empty()) << "cut by " << cut << (rethrow ? ", rethrow" : "");
            if (cut != 1) continue;
            fs().erase("set.xml.bin");
            ASSERT_TRUE(document.load("set.xml"));
            EXPECT_EQ(document.included_files(), (std::set<std::string>{"inc.xml"}));
            // Written only where errors reach the caller.
            EXPECT_EQ(fs().has("set.xml.bin"), rethrow);
            // A load of another file into the same document lists that file's includes only.
            ASSERT_TRUE(document.load("plain.xml"));
            EXPECT_TRUE(document.included_files().empty());
        }
    }
}

// The state a load parses under, beyond the file: what the host gives the document and the switches.
struct ParseState {
    const char* entity = nullptr;  // the host's value of &who;
    bool shared_macros = false;    // the host's macro table, defining M, in place of the document's own
    bool includes = true;
    bool rethrow = true;
};

// What a load answered: its result or error, the tree, the includes and the skipped includes.
std::string outcome_of(XMLDocument& document, const std::string& path) {
    std::string outcome;
    try {
        outcome = document.load(path) ? "true" : "false";
    } catch (const std::exception& error) {
        return std::string("threw ") + error.what();
    }
    std::vector<const XMLNode*> pending{&document};
    while (!pending.empty()) {
        const XMLNode* node = pending.back();
        pending.pop_back();
        outcome += " <" + node->name() + (node->type() == XMLNode::TEXT ? " '" + node->text() + "'" : "");
        for (const auto& parameter : node->parameters()) outcome += " " + parameter.second;
        for (int i = node->num_children(); i-- > 0;) pending.push_back(node->child(i));
    }
    outcome += " | includes:";
    for (const std::string& included : document.included_files()) outcome += " " + included;
    outcome += " | skipped:";
    for (const XMLDocument::SkippedInclude& skipped : document.skipped_includes())
        outcome += " " + skipped.href + " (" + skipped.reason + ")";
    return outcome;
}

// A parse cache records none of the state its load parsed under, so a cache written under one state answers a
// load under another only where a parse would answer the same: a host's entities, a macro table shared with the
// host, the include and rethrow switches. Each row: host 1 loads a.xml, writing its cache, then host 2 loads it
// with caches and without, and both answers must agree.
TEST_F(XMLCacheLoading, ACacheAnswersOnlyWhatAParseUnderTheLoadersStateWould) {
    XMLDefineTable shared;
    auto defined = std::make_unique<XMLDefine>();
    defined->name = "@M";
    defined->body = "from_the_host";
    shared.add(std::move(defined));
    // The load's outcome, and whether it came from the cache (nodes read from a cache carry no line).
    const auto load = [&](const ParseState& state, bool cached) {
        xml_switches().includes = state.includes;
        xml_switches().rethrow = state.rethrow;
        XMLDocument document;
        document.set_no_cache(!cached);
        if (state.entity) document.entities()[script::idstring("who")] = state.entity;
        if (state.shared_macros) document.share_parse_state(&shared, nullptr);
        const std::string outcome = outcome_of(document, "a.xml");
        xml_switches() = XMLSwitches{.cache_write = true};
        return std::make_pair(outcome, document.type() == XMLNode::ELEMENT && document.line() == 0);
    };
    struct Row {
        const char* what;
        const char* text;
        ParseState writer;
        ParseState reader;
        bool taken;  // the reader's load takes the writer's cache
    };
    const char* const include = "<a><xi:include href=\"b.xml\"/></a>";
    const Row rows[] = {
        {"one state", include, {}, {}, true},
        {"the host's entity, another's", "<a>&who;</a>", {.entity = "one"}, {.entity = "two"}, false},
        {"the host's entity, none", "<a>&who;</a>", {.entity = "one"}, {}, false},
        {"none, the host's macros", "<a v=\"@M\"/>", {}, {.shared_macros = true}, false},
        {"includes off, on", include, {.includes = false}, {}, false},
        {"includes on, off", include, {}, {.includes = false}, false},
        {"includes on, off, a text include",
         "<a><xi:include parse=\"text\" href=\"b.xml\"/></a>",
         {},
         {.includes = false},
         false},
        {"errors not passed on, passed on", "<a><xi:include href=\"bad.xml\"/><k/></a>", {.rethrow = false}, {}, false},
        {"errors passed on, not passed on", include, {}, {.rethrow = false}, true},
    };
    xml_switches().cache_write = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs().add("a.xml", row.text);
        fs().add("b.xml", "<b><from_b/></b>");
        fs().add("bad.xml", "<bad><open></bad>");
        if (fs().has("a.xml.bin")) fs().erase("a.xml.bin");
        load(row.writer, true);
        const auto [cached, taken] = load(row.reader, true);
        EXPECT_EQ(cached, load(row.reader, false).first);
        EXPECT_EQ(taken, row.taken);
    }
}

// A host tells of the includes a load skipped (missing, empty or not parsed completely), which a cache records
// nothing of: a document that skipped one writes no cache, and each load lists only its own skips, a load from a
// cache none.
TEST_F(XMLCacheLoading, ACachedLoadSkipsWhatAParseWould) {
    xml_switches().cache_write = true;
    fs().add("empty.xml", "");
    fs().add("entity.xml", "<e>&nope;</e>");
    fs().add("plain.xml", "<p><x/></p>");
    fs().add("c.xml", "<c><xi:include href=\"plain.xml\"/></c>");
    for (const char* skipped : {"gone.xml", "empty.xml", "entity.xml"}) {
        SCOPED_TRACE(skipped);
        fs().add("a.xml", std::string("<a><xi:include href=\"") + skipped + "\"/><k/></a>");
        XMLDocument writer;
        const std::string written = outcome_of(writer, "a.xml");
        EXPECT_FALSE(fs().has("a.xml.bin"));
        XMLDocument cached;
        EXPECT_EQ(outcome_of(cached, "a.xml"), written);
        EXPECT_EQ(cached.skipped_includes().size(), 1u);

        // The same document then loads c.xml from its cache.
        if (!fs().has("c.xml.bin")) outcome_of(writer, "c.xml");
        ASSERT_TRUE(fs().has("c.xml.bin"));
        XMLDocument fresh;
        fresh.set_no_cache(true);
        EXPECT_EQ(outcome_of(cached, "c.xml"), outcome_of(fresh, "c.xml"));
        EXPECT_EQ(cached.line(), 0u);
        EXPECT_TRUE(cached.skipped_includes().empty());
    }
}

// A document parsed as an include holds what its includer's macros made of its text: it writes no cache, which a
// load of that file alone would take. The included file with or without an include of its own.
TEST_F(XMLCacheLoading, AnIncludedDocumentWritesNoCacheOfItsOwn) {
    xml_switches().cache_write = true;
    fs().add("deep.xml", "<d><deep/></d>", one_day);
    for (const char* tail : {"", "<xi:include href=\"deep.xml\"/>"}) {
        fs().add("inc.xml", std::string("<inc v=\"@M\"><t>@M</t>") + tail + "</inc>", one_day);
        fs().add("main.xml", "<main><xdefine name=\"M\" value=\"from_main\"/><xi:include href=\"inc.xml\"/></main>",
                 one_day);
        XMLDocument includer;
        ASSERT_TRUE(includer.load("main.xml"));
        EXPECT_TRUE(fs().has("main.xml.bin"));
        EXPECT_FALSE(fs().has("inc.xml.bin")) << tail;
        if (fs().has("inc.xml.bin")) fs().set_time("inc.xml.bin", 2 * one_day);
        XMLDocument alone;
        ASSERT_TRUE(alone.load("inc.xml"));
        EXPECT_EQ(alone.parameter("v"), "@M") << tail;
        fs().erase("main.xml.bin");
        if (fs().has("inc.xml.bin")) fs().erase("inc.xml.bin");
    }
}

}  // namespace
}  // namespace kst
