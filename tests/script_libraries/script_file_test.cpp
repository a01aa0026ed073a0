#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "script/containers/script_vector.h"
#include "script/libraries/script_file.h"
#include "script_call_test_support.h"
#include "tests/support/file_bytes.h"

namespace kst {
namespace {

using namespace script_call_testing;
using script::idstring;
namespace fs = std::filesystem;

// Scripts reach the folder "sandbox" of a scratch folder mounted at the root; "outside" lies next to it.
class ScriptFileTest : public ::testing::Test {
protected:
    ScriptFileTest() : files({"sandbox"}) {
        fs::create_directories(scratch.folder.path() / "sandbox");
        testing::write_file(scratch.folder.file("outside/keep.txt"), "keep");
    }

    std::string disk(const std::string& relative) const { return scratch.folder.file(relative); }
    void put(const std::string& relative, const std::string& bytes) const {
        testing::write_file(disk(relative), bytes);
    }
    std::string bytes(const std::string& relative) const { return testing::read_file(disk(relative)); }

    // Every entry below the scratch folder with its bytes ("<dir>" for folders, "-> target" for links).
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(scratch.folder.path())) {
            const std::string name = fs::relative(entry.path(), scratch.folder.path()).string();
            if (entry.is_symlink()) {
                entries[name] = "-> " + fs::read_symlink(entry.path()).string();
            } else if (entry.is_directory()) {
                entries[name] = "<dir>";
            } else {
                entries[name] = testing::read_file(entry.path().string());
            }
        }
        return entries;
    }

    ScriptValue open(const std::string& path, const std::string& mode) {
        return call(files, "open", {str(path), str(mode)});
    }

    ScratchVfs scratch;
    ScriptFileSystem files;
};

ScriptValue file_call(const ScriptValue& file, const std::string& name, const ArgList& arguments = {}) {
    return file.get_member(idstring(name), true).call(arguments);
}

TEST_F(ScriptFileTest, LinesAreWrittenWithCrLfAndReadWithout) {
    ScriptValue file = open("sandbox/lines.txt", "w");
    file_call(file, "puts", {str("abc")});
    file_call(file, "write", {str("x\ry\r\n\nlast")});
    file_call(file, "close");
    EXPECT_EQ(bytes("sandbox/lines.txt"), "abc\r\nx\ry\r\n\nlast");

    file = open("sandbox/lines.txt", "r");
    for (const char* expected : {"abc", "x\ry", "", "last"}) {
        EXPECT_FALSE(file_call(file, "at_end").to_bool());
        EXPECT_EQ(file_call(file, "gets").to_string(), expected);
    }
    EXPECT_TRUE(file_call(file, "at_end").to_bool());
    EXPECT_EQ(file_call(file, "gets").to_string(), "");

    file = open("sandbox/lines.txt", "r");
    EXPECT_EQ(file_call(file, "read").to_string(), "abc\r\nx\ry\r\n\nlast");
    EXPECT_TRUE(file_call(file, "at_end").to_bool());
}

TEST_F(ScriptFileTest, PrintAndPrintfWriteTextsBackToBack) {
    ScriptValue file = open("sandbox/print.txt", "w");
    file_call(file, "print", {num(1), str("x"), boolean(true)});
    file_call(file, "printf", {str("<%s:%d>"), str("y"), num(3.7f)});
    EXPECT_EQ(error_of([&] { file_call(file, "printf", {}); }), "printf needs a format value");
    EXPECT_NE(error_of([&] { file_call(file, "printf", {num(1), num(2)}); }), "(no error)");
    file = ScriptValue();  // the last value closes it
    EXPECT_EQ(bytes("sandbox/print.txt"), "1xtrue<y:3>");
}

TEST_F(ScriptFileTest, NewContentsReplaceTheFileOnlyWhenItCloses) {
    put("sandbox/data.txt", "old");
    const auto before = snapshot();
    ScriptValue file = open("sandbox/data.txt", "w");
    file_call(file, "write", {str("new")});
    EXPECT_EQ(bytes("sandbox/data.txt"), "old");
    EXPECT_EQ(snapshot().size(), before.size() + 1);  // the temporary file beside it
    file_call(file, "close");
    EXPECT_EQ(bytes("sandbox/data.txt"), "new");
    EXPECT_EQ(snapshot().size(), before.size());

    file = open("sandbox/data.txt", "a");
    file_call(file, "write", {str("+")});
    file = ScriptValue();
    EXPECT_EQ(bytes("sandbox/data.txt"), "new+");
}

TEST_F(ScriptFileTest, AFileThatDidNotOpenRaisesOnReadAndWrite) {
    const ScriptValue file = open("sandbox/missing.txt", "r");
    EXPECT_TRUE(file_call(file, "at_end").to_bool());
    for (const char* name : {"gets", "read", "puts", "write", "print", "printf"}) {
        EXPECT_EQ(error_of([&] { file_call(file, name, {str("x")}); }), "File is not open: sandbox\\missing.txt")
            << name;
    }
    const std::string text = error_of([&] { open("sandbox/no_folder/x.txt", "w"); });
    EXPECT_TRUE(text.ends_with("Cannot open sandbox\\no_folder\\x.txt")) << text;
}

TEST_F(ScriptFileTest, ReadsAreCapped) {
    const size_t cap = ScriptFile::max_read_bytes;
    put("sandbox/big.bin", "");
    fs::resize_file(disk("sandbox/big.bin"), cap + 1);
    EXPECT_EQ(error_of([&] { file_call(open("sandbox/big.bin", "r"), "read"); }),
              "File too large to read: sandbox\\big.bin");

    put("sandbox/lines.txt", std::string(cap, 'a') + "\n" + std::string(cap + 1, 'b') + "\nshort");
    const ScriptValue file = open("sandbox/lines.txt", "r");
    EXPECT_EQ(file_call(file, "gets").to_string().size(), cap);
    EXPECT_EQ(error_of([&] { file_call(file, "gets"); }), "Line too long in sandbox\\lines.txt");
}

TEST_F(ScriptFileTest, CloseDeletesTheFileAndTheFileSystemClosesOnlyFiles) {
    put("sandbox/a.txt", "a");
    const ScriptValue file = open("sandbox/a.txt", "r");
    const ScriptValue gets = file.get_member(idstring("gets"), true);
    EXPECT_EQ(file.type_name(), "<ScriptFile>");
    for (const ScriptValue& value : {num(1), str("a"), ScriptValue(), gets}) call(files, "close", {value});
    EXPECT_EQ(file.type_name(), "<ScriptFile>");
    call(files, "close", {file});
    EXPECT_EQ(file.type_name(), "<destroyed c++class>");
    EXPECT_EQ(error_of([&] { gets.call({}); }), "Object already destroyed");
    call(files, "close", {file});
    EXPECT_EQ(script::value_cast<ScriptFile*>(ScriptValue()), nullptr);
    EXPECT_EQ(error_of([&] { script::value_cast<ScriptFile*>(num(1)); }),
              "Value is not of type <ScriptFile> it is of type <number>");
}

TEST_F(ScriptFileTest, QueriesAndFolders) {
    put("sandbox/Sub/File.TXT", "f");
    EXPECT_TRUE(call(files, "exists", {str("sandbox/sub/file.txt")}).to_bool());
    EXPECT_TRUE(call(files, "is_dir", {str("SANDBOX\\sub")}).to_bool());
    EXPECT_FALSE(call(files, "is_dir", {str("sandbox/sub/file.txt")}).to_bool());
    EXPECT_EQ(call(files, "system_path", {str("sandbox/sub/file.txt")}).to_string(), disk("sandbox/Sub/File.TXT"));
    EXPECT_EQ(call(files, "full_path", {str("sandbox/sub/file.txt")}).to_string(), "sandbox\\sub\\file.txt");
    EXPECT_TRUE(call(files, "make_dir", {str("sandbox/made")}).to_bool());
    EXPECT_FALSE(call(files, "make_dir", {str("sandbox/made")}).to_bool());
    const ScriptValue folders = call(files, "list", {str("sandbox"), str("*"), boolean(true)});
    EXPECT_EQ(folders.type_name(), "<ScriptVector>");
    EXPECT_EQ(folders.get_member(idstring("size"), true).call({}).to_number(), 2.0f);
    EXPECT_EQ(folders.get_member(idstring("get"), true).call({num(0)}).to_string(), "made");
    const ScriptValue listed_files = call(files, "list", {str("sandbox/sub"), str("*.txt;*.xml"), boolean(false)});
    EXPECT_EQ(listed_files.get_member(idstring("get"), true).call({num(0)}).to_string(), "file.txt");
}

TEST_F(ScriptFileTest, ParseXmlGivesTheDocumentWithoutWritingACache) {
    put("sandbox/doc.xml", "<root a='1'><child/></root>");
    const ScriptValue document = call(files, "parse_xml", {str("sandbox/doc.xml")});
    EXPECT_EQ(document.type_name(), "<XMLNode>");
    EXPECT_EQ(document.get_member(idstring("num_children"), true).call({}).to_number(), 1.0f);
    const ScriptValue missing = call(files, "parse_xml", {str("sandbox/none.xml")});
    EXPECT_EQ(missing.get_member(idstring("num_children"), true).call({}).to_number(), 0.0f);
    EXPECT_FALSE(fs::exists(disk("sandbox/doc.xml.bin")));
}

TEST_F(ScriptFileTest, CopyFile) {
    put("sandbox/Source.TXT", "source");
    put("sandbox/empty.txt", "");
    fs::create_directories(disk("sandbox/into"));
    EXPECT_TRUE(files.copy_file("sandbox/Source.TXT", "sandbox/into"));
    EXPECT_EQ(bytes("sandbox/into/source.txt"), "source");
    EXPECT_TRUE(files.copy_file("sandbox/empty.txt", "sandbox/empty_copy.txt"));
    EXPECT_EQ(bytes("sandbox/empty_copy.txt"), "");
    EXPECT_TRUE(fs::exists(disk("sandbox/empty_copy.txt")));
    EXPECT_FALSE(files.copy_file("sandbox/missing.txt", "sandbox/x.txt"));
    EXPECT_FALSE(files.copy_file("sandbox/into", "sandbox/x.txt"));
    EXPECT_FALSE(fs::exists(disk("sandbox/x.txt")));

    const auto before = snapshot();
    EXPECT_TRUE(files.copy_file("sandbox/source.txt", "SANDBOX/SOURCE.txt"));
    EXPECT_TRUE(files.copy_file("sandbox/source.txt", "sandbox"));
    fs::create_symlink(disk("sandbox/Source.TXT"), disk("sandbox/alias.txt"));
    EXPECT_TRUE(files.copy_file("sandbox/alias.txt", "sandbox/source.txt"));
    fs::remove(disk("sandbox/alias.txt"));
    EXPECT_EQ(snapshot(), before);

    put("sandbox/other.txt", "other");
    EXPECT_TRUE(call(files, "copy_file", {str("sandbox/other.txt"), str("sandbox/source.txt")}).to_bool());
    EXPECT_EQ(bytes("sandbox/Source.TXT"), "other");
}

TEST_F(ScriptFileTest, CanWriteToLeavesNothingNewBehind) {
    put("sandbox/full/__vesk_test_file.txt", "mine");
    put("sandbox/file.txt", "contents");
    fs::create_directories(disk("sandbox/empty"));
    const auto before = snapshot();
    for (const char* path : {"sandbox/empty", "sandbox/full", "sandbox/file.txt", "sandbox/new.txt", "sandbox"}) {
        EXPECT_TRUE(call(files, "can_write_to", {str(path)}).to_bool()) << path;
    }
    EXPECT_FALSE(files.can_write_to("sandbox/no_folder/new.txt"));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ScriptFileTest, DeleteFileRemovesTreesButNeverFollowsLinks) {
    put("sandbox/tree/b/x.txt", "x");
    put("sandbox/tree/y.txt", "y");
    put("sandbox/tree/c/z", "z");
    fs::create_directory_symlink(disk("outside"), disk("sandbox/tree/c/out"));
    fs::create_directory_symlink(disk("sandbox/tree"), disk("sandbox/tree/b/loop"));
    fs::create_symlink(disk("outside/keep.txt"), disk("sandbox/tree/keep_link"));
    EXPECT_TRUE(call(files, "delete_file", {str("sandbox/tree")}).to_bool());
    EXPECT_FALSE(fs::exists(fs::symlink_status(disk("sandbox/tree"))));
    EXPECT_EQ(bytes("outside/keep.txt"), "keep");

    fs::create_directory_symlink(disk("outside"), disk("sandbox/via"));
    EXPECT_FALSE(files.delete_file("sandbox/via/keep.txt"));
    EXPECT_EQ(bytes("outside/keep.txt"), "keep");
    EXPECT_TRUE(files.delete_file("sandbox/via"));
    EXPECT_TRUE(fs::exists(disk("outside/keep.txt")));

    put("sandbox/single.txt", "s");
    EXPECT_TRUE(files.delete_file("sandbox/single.txt"));
    EXPECT_FALSE(files.delete_file("sandbox/single.txt"));

    std::string deep = "sandbox";
    for (int i = 0; i <= ScriptFileSystem::max_delete_depth + 1; ++i) deep += "/d";
    put(deep + "/file", "f");
    EXPECT_FALSE(files.delete_file("sandbox/d"));
    EXPECT_TRUE(fs::exists(disk("sandbox/d")));
}

TEST_F(ScriptFileTest, TheRootsAndMountPointsAreNeverDeleted) {
    put("sandbox/inner/mounted/m.txt", "m");
    scratch.vfs.mount_disk("sandbox/inner/mounted", disk("sandbox/inner/mounted"));
    ScriptFileSystem everything;
    const auto before = snapshot();
    EXPECT_FALSE(files.delete_file("sandbox"));
    EXPECT_FALSE(files.delete_file("sandbox/"));
    EXPECT_FALSE(everything.delete_file(""));
    EXPECT_FALSE(everything.delete_file("/"));
    EXPECT_FALSE(files.delete_file("sandbox/inner/mounted"));
    EXPECT_FALSE(files.delete_file("sandbox/inner"));  // the mount point inside keeps it
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ScriptFileTest, RefusedPathsChangeNothingOutside) {
    put("sandbox/in.txt", "in");
    const std::vector<std::string> refused = {"outside/keep.txt",
                                              "sandbox/../outside/keep.txt",
                                              "sandbox/./in.txt",
                                              "c:/outside/keep.txt",
                                              "sandbox/c:in.txt",
                                              std::string("sandbox/in.txt\0/x", 17),
                                              "",
                                              "sandboxed/in.txt"};
    const auto before = snapshot();
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(files.confined(path).has_value());
        for (const char* name : {"exists", "is_dir", "make_dir", "delete_file", "can_write_to"}) {
            EXPECT_FALSE(call(files, name, {str(path)}).to_bool()) << name;
        }
        EXPECT_EQ(call(files, "system_path", {str(path)}).to_string(), "");
        EXPECT_FALSE(files.copy_file(path, "sandbox/copy.txt"));
        EXPECT_FALSE(files.copy_file("sandbox/in.txt", path));
        const std::string expected =
            "Refused path: " + (path.find('\0') == std::string::npos ? path : "sandbox/in.txt\\0/x");
        EXPECT_EQ(error_of([&] { open(path, "w"); }), expected);
        EXPECT_EQ(error_of([&] { open(path, "r"); }), expected);
        EXPECT_EQ(error_of([&] { call(files, "full_path", {str(path)}); }), expected);
        EXPECT_EQ(error_of([&] { call(files, "list", {str(path), str("*"), boolean(false)}); }), expected);
        EXPECT_EQ(error_of([&] { call(files, "parse_xml", {str(path)}); }), expected);
    }
    EXPECT_EQ(snapshot(), before);
}

TEST(NullScriptFileTest, ReadsNothingAndWritesNowhere) {
    const ScriptValue file = ScriptValue::from_object(new NullScriptFile("any", "w"));
    EXPECT_EQ(file.type_name(), "<NullScriptFile>");
    for (const char* name : {"close", "puts", "write", "print", "printf"}) {
        EXPECT_TRUE(file_call(file, name, {str("x")}).is_void()) << name;
    }
    EXPECT_TRUE(file_call(file, "at_end").to_bool());
    EXPECT_EQ(file_call(file, "gets").to_string(), "");
    EXPECT_EQ(file_call(file, "read").to_string(), "");
    EXPECT_EQ(file.type_name(), "<NullScriptFile>");  // "close" leaves it alive
}

}  // namespace
}  // namespace kst
