// Files the engine derives from a source and keeps beside it (parse caches, compiled scripts) belong to the mount
// that answered for the source: a namesake in another mount never answers through them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "bundle_writer.h"
#include "script/runtime/script_rte.h"
#include "storage_fixtures.h"
#include "utility/bundle_file_system.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"

namespace {

using namespace kst;
using kst::testing::BundleWriter;
using kst::testing::TempDir;
using kst::testing::write_file;

// A disk folder at the root of the virtual file system and a mod bundle mounted over it, both holding cfg\x.xml
// and cfg\s.ksf of their own; the disk's main.xml includes cfg\x.xml (an include brings in the children of the
// included root, each named after the mount that answered).
class DerivedFilePlacement : public ::testing::Test {
public:
    DerivedFilePlacement() : saved_(xml_switches()) {
        xml_switches().cache_write = true;
        std::filesystem::create_directories(dir.path() / "cfg");
        std::filesystem::create_directories(dir.path() / "bundles");
        write_file(dir.file("cfg/x.xml"), "<disk><disk/></disk>");
        write_file(dir.file("cfg/s.ksf"), "f() { return \"disk\"; }\n");
        write_file(dir.file("main.xml"), "<main><xi:include href=\"cfg/x.xml\"/></main>");
        BundleWriter writer;
        writer.add_file("cfg/x.xml", "<bundle><bundle/></bundle>");
        writer.add_file("cfg/s.ksf", "f() { return \"bundle\"; }\n");
        write_file(dir.file("bundles/patch.bundle"), writer.build());
        vfs.mount_disk("", dir.path().string());
    }
    ~DerivedFilePlacement() override {
        unmount_bundle();
        xml_switches() = saved_;
    }

    void mount_bundle() {
        auto* bundle = new BundleFileSystem;
        bundle_id_ = vfs.mount("", bundle, true);
        ASSERT_TRUE(bundle->open_patch());
    }
    bool bundle_mounted() const { return bundle_id_ != 0; }
    void unmount_bundle() {
        if (bundle_id_ != 0) vfs.unmount(bundle_id_);
        bundle_id_ = 0;
    }

    // What answers, by one load and then one more (the first may write what the second reads): the root's name
    // of x.xml, the name of main.xml's first child, or the script's result.
    std::string document(const std::string& path, bool child) {
        std::string answers;
        for (int run = 0; run < 2; ++run) {
            XMLDocument loaded;
            std::string answer = "(not loaded)";
            if (loaded.load(path)) {
                answer = loaded.name();
                if (child) answer = loaded.num_children() > 0 ? loaded.child(0)->name() : "(no child)";
            }
            answers += (run == 0 ? "" : "/") + answer;
        }
        return answers;
    }
    std::string script() {
        std::string answers;
        for (int run = 0; run < 2; ++run) {
            script::ScriptRTE environment("", 1);
            script::ScriptRTE::RunningScript* running = environment.run_file("cfg/s");
            answers += (run == 0 ? "" : "/") + environment.call_program_function(running, "f", {}).to_string();
        }
        return answers;
    }

    TempDir dir;
    VirtualFileSystem vfs;

private:
    XMLSwitches saved_;
    uint32_t bundle_id_ = 0;
};

TEST_F(DerivedFilePlacement, EachMountsSourceAnswersThroughItsOwnDerivedFiles) {
    struct Kind {
        const char* name;
        std::function<std::string(DerivedFilePlacement&)> answer;
        const char* derived;  // the derived file of the disk's source
    };
    const Kind kinds[] = {
        {"parse cache", [](DerivedFilePlacement& t) { return t.document("cfg/x.xml", false); }, "cfg/x.xml.bin"},
        {"parse cache of a document including the file",
         [](DerivedFilePlacement& t) { return t.document("main.xml", true); }, "main.xml.bin"},
        {"compiled script", [](DerivedFilePlacement& t) { return t.script(); }, "cfg/s.kxe"},
    };
    struct Change {
        const char* name;
        // Answers before the change with the bundle mounted, after it, and again with the bundle answering.
        std::function<void(DerivedFilePlacement&, bool bundle_answers)> set;
        bool bundle_first;  // false: the disk answers first, its derived file shipped beside its source
    };
    const Change changes[] = {
        {"unmounted", [](DerivedFilePlacement& t, bool on) { on ? t.mount_bundle() : t.unmount_bundle(); }, true},
        {"bundles switched off",
         [](DerivedFilePlacement& t, bool on) {
             if (on && !t.bundle_mounted()) t.mount_bundle();
             t.vfs.set_bundles_enabled(on);
         },
         true},
        {"a shipped derived file, then the bundle mounted",
         [](DerivedFilePlacement& t, bool on) { on ? t.mount_bundle() : t.unmount_bundle(); }, false},
    };
    for (const Kind& kind : kinds) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(kind.name) + ", " + change.name);
            std::filesystem::remove(dir.file(kind.derived));
            if (change.bundle_first) {
                change.set(*this, true);
                EXPECT_EQ(kind.answer(*this), "bundle/bundle");
                // Nothing of the bundle's text is kept beside the disk's source.
                EXPECT_FALSE(std::filesystem::exists(dir.file(kind.derived)));
                change.set(*this, false);
                EXPECT_EQ(kind.answer(*this), "disk/disk");
                change.set(*this, true);
                EXPECT_EQ(kind.answer(*this), "bundle/bundle");
            } else {
                EXPECT_EQ(kind.answer(*this), "disk/disk");
                EXPECT_TRUE(std::filesystem::exists(dir.file(kind.derived)));
                change.set(*this, true);
                EXPECT_EQ(kind.answer(*this), "bundle/bundle");
                change.set(*this, false);
                EXPECT_EQ(kind.answer(*this), "disk/disk");
            }
            unmount_bundle();
            vfs.set_bundles_enabled(true);
        }
    }
}

}  // namespace
