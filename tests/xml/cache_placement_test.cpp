// Where a document's parse cache is written, and what a write that does not finish leaves behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mem_file_system.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "utility/disk_file_system.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"
#include "xml_test_support.h"

namespace kst {
namespace {

namespace fs = std::filesystem;

std::string root_name_of(const std::string& path) {
    XMLDocument document;
    return document.load(path) ? document.name() : "(not loaded)";
}

// Documents of one name in mounts with different prefixes keep their own caches beside them.
TEST(XMLCachePlacement, EachMountKeepsItsOwnCache) {
    test::ScopedXMLSettings settings;
    xml_switches().cache_write = true;
    VirtualFileSystem vfs;
    test::MemFileSystem a, b, c;
    vfs.mount("", &a, false);
    vfs.mount("pre", &b, false);
    vfs.mount("pre2", &c, false);
    a.add("doc.xml", "<in_a/>");
    b.add("doc.xml", "<in_b/>");
    c.add("doc.xml", "<in_c/>");
    const std::pair<std::string, std::string> documents[] = {
        {"doc.xml", "in_a"}, {"pre/doc.xml", "in_b"}, {"pre2/doc.xml", "in_c"}};
    // The first round writes the caches, the second reads them.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [path, root] : documents) EXPECT_EQ(root_name_of(path), root) << path << ", round " << round;
    }
    EXPECT_TRUE(a.has("doc.xml.bin"));
    EXPECT_TRUE(b.has("doc.xml.bin"));
    EXPECT_TRUE(c.has("doc.xml.bin"));
    XMLDocument document;
    EXPECT_EQ(document.cache_path("pre2/doc.xml"), "pre2\\doc.xml.bin");
    EXPECT_EQ(document.cache_path("doc.xml"), "doc.xml.bin");
}

class XMLCacheWriting : public ::testing::Test {
protected:
    XMLCacheWriting() {
        xml_switches().cache_write = true;
        vfs_.mount("/", &disk_, false);
        write(dir_.file("doc.xml"), text_);
        testing::set_written_an_hour_ago(dir_.file("doc.xml"));
    }
    static void write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool loads_the_text() {
        XMLDocument document;
        return document.load("doc.xml") && document.name() == "doc" && document.num_children() == 2 &&
               document.child(1)->parameter("v") == "2";
    }

    const std::string text_ = "<doc><e v=\"1\">some text</e><e v=\"2\"/></doc>";
    test::ScopedXMLSettings settings_;
    testing::TempDir dir_;
    DiskFileSystem disk_{dir_.path().string()};
    VirtualFileSystem vfs_;
};

// A cache write stopped by a file-size limit after any number of bytes still gives the load its tree, and no later
// load takes what was cut short.
TEST_F(XMLCacheWriting, AWriteStoppedAnywhereCostsOnlyTheCache) {
    uint64_t full_size = 0;
    {
        ASSERT_TRUE(loads_the_text());
        full_size = fs::file_size(dir_.file("doc.xml.bin"));
        fs::remove(dir_.file("doc.xml.bin"));
    }
    ASSERT_GT(full_size, 8u);
    for (const uint64_t limit :
         {uint64_t(0), uint64_t(1), uint64_t(3), uint64_t(4), uint64_t(7), full_size / 2, full_size - 1}) {
        SCOPED_TRACE("stopped after " + std::to_string(limit) + " bytes");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit size_limit{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_FSIZE, &size_limit);
            bool loaded = false;
            try {
                loaded = loads_the_text();
            } catch (...) {
            }
            ::_exit(loaded ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the load that wrote the cache failed";
        // Later loads read the text, or a whole cache.
        xml_switches().cache_write = false;
        EXPECT_NO_THROW(EXPECT_TRUE(loads_the_text()));
        EXPECT_NO_THROW(EXPECT_TRUE(loads_the_text()));
        xml_switches().cache_write = true;
        fs::remove(dir_.file("doc.xml.bin"));
    }
}

// The cache is never written through a link planted at its name.
TEST_F(XMLCacheWriting, ALinkAtTheCacheNameLeavesItsTargetAlone) {
    testing::TempDir outside;
    const std::string target = outside.file("precious.txt");
    write(target, "keep me");
    fs::create_symlink(target, dir_.file("doc.xml.bin"));
    EXPECT_TRUE(loads_the_text());
    EXPECT_EQ(read(target), "keep me");
    xml_switches().cache_write = false;
    EXPECT_TRUE(loads_the_text());
}

}  // namespace
}  // namespace kst
