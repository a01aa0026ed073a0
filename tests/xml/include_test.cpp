#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <tuple>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "utility/disk_file_system.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"
#include "xml/xml_include.h"
#include "xml/xml_read_error.h"
#include "xml_test_support.h"

namespace kst {
namespace {

std::string numbered(const char* prefix, int i) {
    std::string name = prefix;
    name += std::to_string(i);
    name += ".xml";
    return name;
}

// An element that includes the given file.
std::string including(const char* element, const std::string& file, int times = 1) {
    std::string text = "<";
    text += element;
    text += ">";
    for (int i = 0; i < times; ++i) {
        text += "<xi:include href=\"";
        text += file;
        text += "\"/>";
    }
    text += "</";
    text += element;
    text += ">";
    return text;
}

class XMLIncludes : public ::testing::Test {
protected:
    std::string names_of(const XMLNode& node) {
        std::string out;
        for (const auto& child : node.children()) out += child->name() + ";";
        return out;
    }
    std::string load_error(const std::string& path) {
        XMLDocument document;
        try {
            document.load(path);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }
    bool was_opened(const std::string& path) {
        const auto& opened = fs().opened();
        return std::find(opened.begin(), opened.end(), path) != opened.end();
    }
    test::MemFileSystem& fs() { return vfs_.files; }

    test::MemVfs vfs_;
    test::ScopedXMLSettings settings_;
};

TEST_F(XMLIncludes, SiblingWithoutFragmentInsertsTheRootsChildren) {
    fs().add("dir/main.xml", "<r><first/><xi:include href=\"sib.xml\"/><o>@D</o></r>");
    fs().add("dir/sib.xml", "<s>dropped text<a x=\"1\"/><xdefine name=\"D\" value=\"d\"/><b/></s>");
    XMLDocument document;
    ASSERT_TRUE(document.load("dir/main.xml"));
    EXPECT_EQ(names_of(document), "first;a;b;o;");
    EXPECT_EQ(document.child(1)->parameter("x"), "1");
    EXPECT_EQ(document.child(1)->file_name(), "dir\\sib.xml");
    EXPECT_EQ(document.child(0)->file_name(), "dir/main.xml");
    EXPECT_EQ(document.child(3)->get_text(), "d");
    EXPECT_EQ(document.included_files(), (std::set<std::string>{"dir\\sib.xml"}));
}

TEST_F(XMLIncludes, XPointerPaths) {
    fs().add("inc.xml", "<s><a n=\"1\"><b n=\"2\"/></a><c/><a n=\"3\"><b n=\"4\"/><b n=\"5\"/></a></s>");
    struct Case {
        const char* fragment;
        const char* names;
    };
    const Case cases[] = {
        {"#xpointer( /s/a )", "a;a;"},
        {"#/s/a/b", "b;b;b;"},
        {"#/s", "s;"},
        {"#/s/", "s;"},
        {"#/s/*", "a;c;a;"},
        {"#/t/a", ""},
        {"#xpointer", ""},
        {"#xpointer()", ""},
        {"#s/a", ""},
        {"#xpointer(/s/c)", "c;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        XMLDocument document;
        ASSERT_TRUE(document.parse_text(std::string("<r><xi:include href=\"inc.xml") + c.fragment + "\"/></r>"));
        EXPECT_EQ(names_of(document), c.names);
    }
}

TEST_F(XMLIncludes, RelativePaths) {
    XMLDocument document;
    document.set_path("A/B/doc.xml");
    EXPECT_EQ(document.directory(), "a\\b\\");
    EXPECT_EQ(document.file(), "doc.xml");
    EXPECT_EQ(resolve_relative_path(document, "../X.xml"), "a\\x.xml");
    EXPECT_EQ(resolve_relative_path(document, "/X.xml"), "x.xml");
    EXPECT_EQ(resolve_relative_path(document, "\\sub/Y.xml#/R/a"), "sub\\y.xml#/R/a");
    EXPECT_EQ(resolve_relative_path(document, "../../../x.xml"), "a\\x.xml");
    EXPECT_EQ(resolve_relative_path(document, ".."), "a");
    // Named through "." or ".." steps, the document is the same file, and its includes are the same files.
    for (const char* spelling : {"A/B/./doc.xml", "A/B/C/../doc.xml", "./A/./B/doc.xml", "A/../A/B/doc.xml"}) {
        SCOPED_TRACE(spelling);
        XMLDocument same;
        same.set_path(spelling);
        EXPECT_EQ(resolve_relative_path(same, "../X.xml"), "a\\x.xml");
        EXPECT_EQ(resolve_relative_path(same, "Y.xml"), "a\\b\\y.xml");
    }
    XMLDocument flat;
    flat.set_path("Doc.XML");
    EXPECT_EQ(flat.directory(), "");
    EXPECT_EQ(flat.file(), "Doc.XML");
}

TEST_F(XMLIncludes, TextParseMissingFilesAndTheSwitch) {
    fs().add("main.xml",
             "<r><xi:include href=\"a.xml\" parse=\"text\"/><xinclude:include href=\"Missing.xml\"/>"
             "<xi:include href=\"..\"/></r>");
    fs().add("a.xml", "<a><x/></a>");
    XMLDocument document;
    ASSERT_TRUE(document.load("main.xml"));
    EXPECT_EQ(document.num_children(), 0);
    EXPECT_EQ(document.included_files(), (std::set<std::string>{"", "missing.xml"}));
    EXPECT_FALSE(was_opened("a.xml"));

    xml_switches().includes = false;
    XMLDocument plain;
    ASSERT_TRUE(plain.load("main.xml"));
    EXPECT_EQ(names_of(plain), "xi:include;xinclude:include;xi:include;");
}

// Includes whose files are missing, empty or not parsed completely are skipped, and recorded with their reason,
// also when a document that was itself included named them.
TEST_F(XMLIncludes, SkippedIncludesAreRecordedWithTheirReason) {
    fs().add("main.xml", "<r><xi:include href=\"gone.xml\"/><xi:include href=\"sub/a.xml\"/><ok/></r>");
    fs().add("sub/a.xml", "<a><xi:include href=\"empty.xml\"/><xi:include href=\"entity.xml\"/><x/></a>");
    fs().add("sub/empty.xml", "");
    fs().add("sub/entity.xml", "<e><y v=\"&nope;\"/></e>");
    XMLDocument document;
    ASSERT_TRUE(document.load("main.xml"));
    EXPECT_EQ(names_of(document), "x;ok;");
    using Skipped = XMLDocument::SkippedInclude;
    EXPECT_EQ(document.skipped_includes(),
              (std::vector<Skipped>{{"gone.xml", "main.xml", "no such file"},
                                    {"empty.xml", "sub\\a.xml", "the file is empty"},
                                    {"entity.xml", "sub\\a.xml", "it could not be parsed completely"}}));

    fs().add("main.xml", "<r/>");
    ASSERT_TRUE(document.load("main.xml"));
    EXPECT_TRUE(document.skipped_includes().empty());
}

// An include without a fragment takes its root's children and leaves the root itself unread: each such include is
// recorded with the root's name, also when a document that was itself included named it; one with a fragment,
// which chose what it takes, and one whose file was skipped are not.
TEST_F(XMLIncludes, RootsAnIncludeLeftUnreadAreRecorded) {
    fs().add("main.xml",
             "<r><xi:include href=\"set.xml\"/><xi:include href=\"set.xml#xpointer(/atlas)\"/>"
             "<xi:include href=\"set.xml#/atlas/*\"/><xi:include href=\"gone.xml\"/>"
             "<xi:include href=\"sub/mid.xml\"/></r>");
    fs().add("set.xml", "<atlas name=\"a\"><t/></atlas>");
    fs().add("sub/mid.xml", "<group><xi:include href=\"inner.xml\"/></group>");
    fs().add("sub/inner.xml", "<texture_set name=\"s\"><u/></texture_set>");
    XMLDocument document;
    ASSERT_TRUE(document.load("main.xml"));
    EXPECT_EQ(names_of(document), "t;atlas;t;u;");
    using Unread = XMLDocument::UnreadRoot;
    EXPECT_EQ(document.unread_roots(), (std::vector<Unread>{{"set.xml", "main.xml", "atlas"},
                                                            {"inner.xml", "sub\\mid.xml", "texture_set"},
                                                            {"sub/mid.xml", "main.xml", "group"}}));

    fs().add("main.xml", "<r/>");
    ASSERT_TRUE(document.load("main.xml"));
    EXPECT_TRUE(document.unread_roots().empty());
}

// An include whose href names a folder is skipped as an unreadable file is, and recorded with its reason (so the
// document writes no parse cache, which would not tell of it); so is one whose file became a folder after a parse
// cache recorded it, which makes that cache stale.
TEST(XMLIncludesOnDisk, FoldersAreSkippedAsUnreadableFiles) {
    namespace fs = std::filesystem;
    test::ScopedXMLSettings settings;
    testing::TempDir dir;
    DiskFileSystem disk{dir.path().string()};
    VirtualFileSystem vfs;
    vfs.mount("/", &disk, false);
    const auto write = [&dir](const std::string& name, const std::string& text) {
        std::ofstream(dir.file(name), std::ios::binary) << text;
    };
    using Skipped = XMLDocument::SkippedInclude;

    fs::create_directory(dir.path() / "folder");
    write("main.xml", "<r><xi:include href=\"folder\"/><xi:include href=\"sub.xml\"/><ok/></r>");
    write("sub.xml", "<s><from_sub/></s>");
    testing::set_written_an_hour_ago(dir.file("sub.xml"));
    xml_switches().cache_write = true;
    {
        XMLDocument document;
        ASSERT_TRUE(document.load("main.xml"));
        EXPECT_EQ(document.num_children(), 2);
        EXPECT_EQ(document.skipped_includes(), (std::vector<Skipped>{{"folder", "main.xml", "it is a folder"}}));
    }
    EXPECT_FALSE(fs::exists(dir.file("main.xml.bin")));
    write("other.xml", "<r><xi:include href=\"sub.xml\"/><ok/></r>");
    testing::set_written_an_hour_ago(dir.file("other.xml"));
    {
        XMLDocument document;
        ASSERT_TRUE(document.load("other.xml"));
    }
    ASSERT_TRUE(fs::exists(dir.file("other.xml.bin")));

    // sub.xml becomes a folder after the cache was written.
    xml_switches().cache_write = false;
    fs::remove(dir.file("sub.xml"));
    fs::create_directory(dir.file("sub.xml"));
    fs::last_write_time(dir.file("sub.xml"), fs::last_write_time(dir.file("other.xml.bin")) + std::chrono::hours(1));
    XMLDocument document;
    ASSERT_TRUE(document.load("other.xml"));
    ASSERT_EQ(document.num_children(), 1);
    EXPECT_EQ(document.child(0)->name(), "ok");
    EXPECT_EQ(document.skipped_includes(), (std::vector<Skipped>{{"sub.xml", "other.xml", "it is a folder"}}));
}

// A disk mounted at the root holding main.xml, which includes Sub/Part.XML, and nested.xml, which includes
// Sub/Mid.xml, which includes Deep/Part.XML; the included parts are left to each test.
struct NestedIncludesOnDisk {
    NestedIncludesOnDisk() {
        vfs.mount("/", &disk, false);
        std::filesystem::create_directories(dir.path() / "Sub/Deep");
        write("main.xml", "<r><xi:include href=\"Sub/Part.XML\"/></r>");
        write("Sub/Mid.xml", "<m><xi:include href=\"Deep/Part.XML\"/></m>");
        write("nested.xml", "<r><xi:include href=\"Sub/Mid.xml\"/></r>");
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(dir.file(name), std::ios::binary | std::ios::trunc) << text;
    }

    test::ScopedXMLSettings settings;
    testing::TempDir dir;
    DiskFileSystem disk{dir.path().string()};
    VirtualFileSystem vfs;
};

// A file an include names that cannot be read ends the load with an error that tells what is wrong with it and
// carries the include as written and the document it is written in: the innermost one when includes nest.
TEST(XMLIncludesOnDisk, AnIncludedFileThatCannotBeReadCarriesTheIncludeAsWritten) {
    NestedIncludesOnDisk on_disk;
    const testing::TempDir& dir = on_disk.dir;
    const auto write = [&on_disk](const std::string& name, const std::string& text) { on_disk.write(name, text); };
    using Kind = XMLReadError::Kind;
    const struct Case {
        const char* name;
        std::string bytes;
        Kind kind;
    } cases[] = {
        {"too short", "<r", Kind::too_short},
        {"four zero bytes", std::string(4, '\0') + "<r/>", Kind::unknown_encoding},
        {"EBCDIC", "\x4C\x6F\xA7\x94<r/>", Kind::unsupported_encoding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("Sub/Part.XML", c.bytes);
        write("Sub/Deep/Part.XML", c.bytes);
        for (const auto& [document_path, href, including] :
             {std::tuple{"main.xml", "Sub/Part.XML", "main.xml"}, {"nested.xml", "Deep/Part.XML", "sub\\mid.xml"}}) {
            XMLDocument document;
            try {
                document.load(document_path);
                ADD_FAILURE() << document_path << " loaded";
            } catch (const XMLReadError& error) {
                EXPECT_EQ(error.kind(), c.kind);
                ASSERT_TRUE(error.include_site().has_value());
                EXPECT_EQ(error.include_site()->href, href);
                EXPECT_EQ(error.include_site()->document, including);
            }
        }
    }
    // A file the system refuses to open (a FIFO, which is not waited for).
    std::filesystem::remove(dir.file("Sub/Part.XML"));
    ASSERT_EQ(::mkfifo(dir.file("Sub/Part.XML").c_str(), 0644), 0);
    XMLDocument document;
    try {
        document.load("main.xml");
        ADD_FAILURE() << "main.xml loaded";
    } catch (const IncludeError& error) {
        EXPECT_EQ(error.kind(), DiskFailure::open);
        EXPECT_EQ(error.site().href, "Sub/Part.XML");
        EXPECT_EQ(error.site().document, "main.xml");
    }
}

// An included file that ends inside an element, or one behind a folder that may not be searched, ends the load with
// the error it met (a range error naming the file's archive, a refusal of the look-up), carrying the include as
// written and the document it is written in: the innermost one when includes nest. (A process of the superuser
// searches folders of any mode: it skips that case.)
TEST(XMLIncludesOnDisk, AnIncludedFileCutShortOrBehindAFolderNotSearchedCarriesTheIncludeAsWritten) {
    NestedIncludesOnDisk on_disk;
    const testing::TempDir& dir = on_disk.dir;
    const auto write = [&on_disk](const std::string& name, const std::string& text) { on_disk.write(name, text); };
    const struct Include {
        const char* document;
        const char* href;
        const char* including;
        const char* folder;  // that holds the included file
        const char* archive;
    } includes[] = {
        {"main.xml", "Sub/Part.XML", "main.xml", "Sub", "sub\\part.xml"},
        {"nested.xml", "Deep/Part.XML", "sub\\mid.xml", "Sub/Deep", "sub\\deep\\part.xml"},
    };
    write("Sub/Part.XML", "<p><q a=\"1");
    write("Sub/Deep/Part.XML", "<p><q a=\"1");
    for (const Include& include : includes) {
        SCOPED_TRACE(include.document);
        XMLDocument document;
        try {
            document.load(include.document);
            ADD_FAILURE() << "loaded";
        } catch (const IncludeRangeError& error) {
            EXPECT_EQ(
                std::string(error.what()),
                std::string("Archive::checked_read() Attempt to read past end of archive '") + include.archive + "'");
            EXPECT_EQ(error.site().href, include.href);
            EXPECT_EQ(error.site().document, include.including);
        }
    }
    if (::geteuid() == 0) return;
    write("Sub/Part.XML", "<p/>");
    write("Sub/Deep/Part.XML", "<p/>");
    for (const Include& include : includes) {
        SCOPED_TRACE(include.document);
        const std::filesystem::path folder = dir.path() / include.folder;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        XMLDocument document;
        try {
            document.load(include.document);
            ADD_FAILURE() << "loaded";
        } catch (const IncludeError& error) {
            EXPECT_EQ(error.system_error(), EACCES);
            EXPECT_EQ(error.site().href, include.href);
            EXPECT_EQ(error.site().document, include.including);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
}

TEST_F(XMLIncludes, IncludedDefinitionsLiveToTheEndOfTheReceivingElement) {
    fs().add("defs.xml", "<d><xdefine name=\"V\" value=\"v\"/></d>");
    fs().add("main.xml", "<r><e><xi:include href=\"defs.xml\"/><o>@V</o></e><o>@V</o></r>");
    XMLDocument document;
    ASSERT_TRUE(document.load("main.xml"));
    EXPECT_EQ(document.child(0)->child(0)->get_text(), "v");
    EXPECT_EQ(document.child(1)->get_text(), "@V");
}

TEST_F(XMLIncludes, IncludedFilesSeeAndExtendTheMacrosInForce) {
    fs().add("inner.xml", "<i><o v=\"@OUTER\"/></i>");
    fs().add("mid.xml", "<m><xi:include href=\"inner.xml\"/></m>");
    fs().add("main.xml", "<r><xdefine name=\"OUTER\" value=\"seen\"/><xi:include href=\"mid.xml\"/></r>");
    XMLDocument document;
    ASSERT_TRUE(document.load("main.xml"));
    ASSERT_EQ(document.num_children(), 2);
    EXPECT_EQ(document.child(1)->parameter("v"), "seen");
    EXPECT_EQ(document.included_files(), (std::set<std::string>{"inner.xml", "mid.xml"}));
}

TEST_F(XMLIncludes, CyclesAreErrors) {
    fs().add("self.xml", "<r><xi:include href=\"self.xml\"/></r>");
    EXPECT_NE(load_error("self.xml").find("self.xml (1): Recursive include of self.xml"), std::string::npos);
    fs().add("x/a.xml", "<a>\n<xi:include href=\"sub/b.xml\"/></a>");
    fs().add("x/sub/b.xml", "<b><xi:include href=\"../a.xml\"/></b>");
    const std::string message = load_error("x/a.xml");
    EXPECT_EQ(message, "x\\sub\\b.xml (1): Recursive include of x\\a.xml");
    // ".." never climbs above the including document's first folder.
    fs().add("sub/c.xml", "<c><xi:include href=\"../a.xml\"/></c>");
    XMLDocument document;
    EXPECT_TRUE(document.load("sub/c.xml"));
    EXPECT_EQ(document.included_files(), (std::set<std::string>{"sub\\a.xml"}));
}

TEST_F(XMLIncludes, DepthAndCountAreLimited) {
    for (int i = 0; i < 20; ++i) fs().add(numbered("c", i), including("c", numbered("c", i + 1)));
    EXPECT_NE(load_error("c0.xml").find("Includes nested too deeply"), std::string::npos);

    // Each level includes the next one twice: 2^12 includes unless the count stops them.
    for (int i = 0; i < 12; ++i) fs().add(numbered("f", i), including("f", numbered("f", i + 1), 2));
    fs().add("f12.xml", "<f/>");
    EXPECT_NE(load_error("f0.xml").find("Too many includes"), std::string::npos);
    EXPECT_LE(fs().opened().size(), 1100u + 21u);

    // The element depth runs on across documents.
    xml_limits().max_element_depth = 4;
    fs().add("deep.xml", "<a><b><c/></b></a>");
    fs().add("top.xml", "<r><s><xi:include href=\"deep.xml\"/></s></r>");
    EXPECT_NE(load_error("top.xml").find("deep.xml (1): Elements nested too deeply"), std::string::npos);
}

// Each include of a file parses it again and adds copies of its nodes: both count against the limit of nodes,
// and the text that includes read against its own.
TEST_F(XMLIncludes, NodesAndTextThatIncludesAddAreCounted) {
    std::string elements;
    for (int i = 0; i < 100; ++i) elements += "<e/>";
    fs().add("many.xml", "<m>" + elements + "</m>");
    const auto including_many = [&](int times) {
        std::string text = "<r>";
        for (int i = 0; i < times; ++i) text += "<xi:include href=\"many.xml\"/>";
        return text + "</r>";
    };
    fs().add("five.xml", including_many(5));
    fs().add("six.xml", including_many(6));
    // 201 for each include: the include element and the 100 elements of many.xml, parsed and copied.
    xml_limits().max_nodes = 1010;
    EXPECT_EQ(load_error("five.xml"), "no error");
    EXPECT_EQ(load_error("six.xml"), "many.xml (1): Nodes over the limit of 1010");

    xml_limits().max_nodes = 1000000;
    xml_limits().max_included_bytes = 5 * fs().bytes("many.xml").size();
    EXPECT_EQ(load_error("five.xml"), "no error");
    EXPECT_EQ(load_error("six.xml"),
              "many.xml (1): Included text bytes over the limit of " + std::to_string(xml_limits().max_included_bytes));
}

// An href whose path is longer than the system takes names no file: it is refused before it is resolved. Shorter
// ones cost reader steps in proportion to their length.
TEST_F(XMLIncludes, IncludePathsCostTheirLengthAndTooLongOnesAreRefused) {
    const auto path_of = [](size_t length) {
        std::string path;
        while (path.size() + 6 < length) path += "d/";
        path += std::string(length - path.size() - 4, 'x') + ".xml";
        return path;
    };
    const auto document_including = [&](const std::string& href) {
        fs().add("main.xml", "<r><xi:include href=\"" + href + "\"/></r>");
        XMLDocument document;
        EXPECT_TRUE(document.load("main.xml"));
        return document.work().reader_steps;
    };
    const uint64_t small = document_including(path_of(1000));
    const uint64_t large = document_including(path_of(2000));
    EXPECT_GE(small, 1000u);
    EXPECT_LE(large, 2 * small);
    // Leading ".." steps are taken off in one pass too.
    std::string climbing;
    for (int i = 0; i < 1300; ++i) climbing += "../";
    fs().add("a/b/up.xml", "<r><xi:include href=\"" + climbing + "a/b/up2.xml\"/></r>");
    EXPECT_EQ(load_error("a/b/up.xml"), "no error");

    const std::string too_long = path_of(PATH_MAX) + "#xpointer(/r)";
    fs().add("long.xml", "<r><xi:include href=\"" + too_long + "\"/></r>");
    EXPECT_EQ(load_error("long.xml"), "long.xml (1): Include path of " + std::to_string(PATH_MAX) +
                                          " bytes is longer than the system allows (" + std::to_string(PATH_MAX - 1) +
                                          ")");
    fs().add("text.xml", "<r><xi:include parse=\"text\" href=\"" + too_long + "\"/></r>");
    EXPECT_EQ(load_error("text.xml"), "no error");  // a text include names nothing
}

// Walking an xpointer path carries a step number, not a copy of the rest of the path, with each node it visits:
// a longer path adds its own length, not its length for every node that "*" matches.
TEST_F(XMLIncludes, XPointerWalksCostThePathAndTheNodesVisited) {
    std::string kids;
    for (int i = 0; i < 1000; ++i) kids += "<c><d/></c>";
    fs().add("kids.xml", "<k>" + kids + "</k>");
    const auto steps_for = [&](const std::string& fragment, size_t expected) {
        fs().add("main.xml", "<r><xi:include href=\"kids.xml#xpointer(" + fragment + ")\"/></r>");
        XMLDocument document;
        EXPECT_TRUE(document.load("main.xml"));
        EXPECT_EQ(size_t(document.num_children()), expected) << fragment;
        return document.work().reader_steps;
    };
    std::string tail;
    for (int i = 0; i < 2000; ++i) tail += "/x";
    const uint64_t short_path = steps_for("/k/*/d" + tail, 0);
    const uint64_t long_path = steps_for("/k/*/d" + tail + tail, 0);
    // The href is read four times (resolving it, its fragment, its steps, the walk): 16,000 steps for 4,000 more
    // bytes; copying the rest for each of 1,000 children would add about 4,000,000.
    EXPECT_LE(long_path - short_path, 5 * tail.size());
    EXPECT_EQ(steps_for("/k/*/d", 1000), steps_for("/k/c/d", 1000));
    steps_for("/k/*//", 1000);

    fs().add("main.xml", "<r><xi:include href=\"kids.xml#xpointer(/k/*/d" + tail + ")\"/></r>");
    xml_limits().max_reader_steps = short_path - 1;
    EXPECT_EQ(load_error("main.xml"), "main.xml (1): Reader steps over the limit of " + std::to_string(short_path - 1));
}

TEST_F(XMLIncludes, PathsOutsideTheRootAreRefused) {
    fs().add("sets/main.xml", "<r><xi:include href=\"sub/../../../secret.xml\"/></r>");
    fs().add("sets/abs.xml", "<r><xi:include href=\"/../secret.xml\"/></r>");
    fs().add("sets/ok.xml", "<r><xi:include href=\"sub/../../shared.xml\"/></r>");
    fs().add("shared.xml", "<s><x/></s>");
    EXPECT_NE(load_error("sets/main.xml").find("Include path outside the document root: sub/../../../secret.xml"),
              std::string::npos);
    EXPECT_NE(load_error("sets/abs.xml").find("Include path outside the document root"), std::string::npos);
    XMLDocument ok;
    ASSERT_TRUE(ok.load("sets/ok.xml"));
    EXPECT_EQ(ok.num_children(), 1);
}

TEST_F(XMLIncludes, FailedIncludeWithRethrowOffKeepsScopesBalanced) {
    xml_switches().rethrow = false;
    fs().add("broken.xml", "<b><xdefine name=\"X\" value=\"x\"/><deeper><xdefine name=\"Y\" value=\"y\"/></oops></b>");
    fs().add("main.xml",
             "<r><e><xdefine name=\"OUT\" value=\"out\"/><xi:include href=\"broken.xml\"/><o>@OUT @X @Y</o></e>"
             "<o>@OUT</o></r>");
    XMLDocument document;
    ASSERT_TRUE(document.load("main.xml"));
    ASSERT_EQ(document.num_children(), 2);
    ASSERT_EQ(document.child(0)->num_children(), 2);
    EXPECT_EQ(document.child(0)->child(1)->get_text(), "out @X @Y");
    EXPECT_EQ(document.child(1)->get_text(), "@OUT");
    EXPECT_EQ(document.defines()->scope_depth(), 0u);
    EXPECT_EQ(document.included_files(), (std::set<std::string>{"broken.xml"}));
}

TEST_F(XMLIncludes, MissingDocumentLoadsNothing) {
    XMLDocument document;
    EXPECT_FALSE(document.load("nowhere.xml"));
    EXPECT_EQ(document.type(), XMLNode::NONE);
    EXPECT_EQ(document.num_children(), 0);
}

}  // namespace
}  // namespace kst
