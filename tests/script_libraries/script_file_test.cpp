/*
 * Drives the script file objects and the script file system against real files in a scratch
 * folder. The fixture mounts that folder at the virtual root and confines the script side to
 * "sandbox", so a test acts through virtual paths and then looks at the disk directly. Where
 * something must stay untouched, a snapshot of the whole folder is compared before and after. A
 * file opened for writing as a whole reaches its name when it closes, so tests close it or drop
 * its last value before they read the result. A second fixture adds links that lead out of the
 * sandbox.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "script/containers/script_vector.h"
#include "script/libraries/script_file.h"
#include "script_call_test_support.h"
#include "tests/support/append_only_path.h"
#include "tests/support/file_bytes.h"
#include "tests/support/refused_calls.h"
#include "tests/support/script_runner.h"

namespace kst {
namespace {

using namespace script_call_testing;
using script::idstring;
namespace fs = std::filesystem;

// Scripts reach the folder "sandbox" of a scratch folder mounted at the root; "outside" lies next to it.
class ScriptFileTest : public ::testing::Test {
protected:
    // The root is named before its folder exists: the members are built first, and this body then
    // makes "sandbox" and the file next to it.
    ScriptFileTest() : files({"sandbox"}) {
        fs::create_directories(scratch.folder.path() / "sandbox");
        testing::write_file(scratch.folder.file("outside/keep.txt"), "keep");
    }

    // Turns a path below the scratch folder into its path on disk. The folder helper also makes
    // the parent folders of the name it is given, so even asking for a path can change the tree.
    std::string disk(const std::string& relative) const { return scratch.folder.file(relative); }
    void put(const std::string& relative, const std::string& bytes) const {
        testing::write_file(disk(relative), bytes);
    }
    std::string bytes(const std::string& relative) const { return testing::read_file(disk(relative)); }

    // Every entry below the scratch folder with its bytes.
    std::map<std::string, std::string> snapshot() const {
        return testing::folder_snapshot(scratch.folder.path().string());
    }

    // Goes through the script member, so a refused path or a failed open arrives as a script
    // error. The value returned holds the file; dropping the last one closes it.
    ScriptValue open(const std::string& path, const std::string& mode) {
        return call(files, "open", {str(path), str(mode)});
    }

    // The names a script lists, folders first, each followed by "/" for a folder.
    std::string listed(const std::string& folder) {
        std::string names;
        // One call of "list" gives either folders or files, chosen by its last argument, so both
        // are asked for in turn.
        for (const bool folders : {true, false}) {
            const ScriptValue vector = call(files, "list", {str(folder), str("*"), boolean(folders)});
            const auto count = static_cast<int>(vector.get_member(idstring("size"), true).call({}).to_number());
            for (int i = 0; i < count; ++i) {
                names += vector.get_member(idstring("get"), true).call({num(float(i))}).to_string();
                names += folders ? "/ " : " ";
            }
        }
        return names;
    }

    // Declared before `files`, hence built first and destroyed last: the mounted file system is
    // there for as long as the script side that works on it.
    ScratchVfs scratch;
    ScriptFileSystem files;
};

ScriptValue file_call(const ScriptValue& file, const std::string& name, const ArgList& arguments = {}) {
    return file.get_member(idstring(name), true).call(arguments);
}

// Shows that "puts" ends its text with CR LF while "write" leaves the text as it is, and that
// "gets" takes off a line end of either kind.
TEST_F(ScriptFileTest, LinesAreWrittenWithCrLfAndReadWithout) {
    ScriptValue file = open("sandbox/lines.txt", "w");
    file_call(file, "puts", {str("abc")});
    file_call(file, "write", {str("x\ry\r\n\nlast")});
    file_call(file, "close");
    EXPECT_EQ(bytes("sandbox/lines.txt"), "abc\r\nx\ry\r\n\nlast");

    file = open("sandbox/lines.txt", "r");
    // The bytes split at each LF, and a CR just before it goes too. The lone CR inside "x\ry"
    // stays, LF straight after LF gives an empty line, and "last" counts as a line without an end.
    for (const char* expected : {"abc", "x\ry", "", "last"}) {
        EXPECT_FALSE(file_call(file, "at_end").to_bool());
        EXPECT_EQ(file_call(file, "gets").to_string(), expected);
    }
    EXPECT_TRUE(file_call(file, "at_end").to_bool());
    // Past the end "gets" gives an empty text and no error, just as for an empty line; "at_end" is
    // what tells the two apart.
    EXPECT_EQ(file_call(file, "gets").to_string(), "");

    // "read" takes the rest of the file in one piece and leaves the line ends in it.
    file = open("sandbox/lines.txt", "r");
    EXPECT_EQ(file_call(file, "read").to_string(), "abc\r\nx\ry\r\n\nlast");
    EXPECT_TRUE(file_call(file, "at_end").to_bool());
}

TEST_F(ScriptFileTest, PrintAndPrintfWriteTextsBackToBack) {
    ScriptValue file = open("sandbox/print.txt", "w");
    file_call(file, "print", {num(1), str("x"), boolean(true)});
    // The %d drops the fraction: 3.7 is written as 3.
    file_call(file, "printf", {str("<%s:%d>"), str("y"), num(3.7f)});
    // Neither failing call may write anything: the bytes compared below hold the output of the two
    // good calls alone.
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
    EXPECT_EQ(snapshot(), before);  // the new contents have no name until the file closes
    file_call(file, "close");
    EXPECT_EQ(bytes("sandbox/data.txt"), "new");
    // The contents differ now, so the number of entries is compared: closing must leave no extra
    // file beside the new one.
    EXPECT_EQ(snapshot().size(), before.size());

    // Appending starts from the contents there are: "new" and "+" give "new+".
    file = open("sandbox/data.txt", "a");
    file_call(file, "write", {str("+")});
    file = ScriptValue();
    EXPECT_EQ(bytes("sandbox/data.txt"), "new+");
}

TEST_F(ScriptFileTest, AReplacementTheDiskRefusesSaysWhyUnderTheScriptsName) {
    // Nothing has this name yet, so the open succeeds and the failure can only come at the close,
    // when the new contents are to get their name.
    ScriptValue file = open("sandbox/taken.txt", "w");
    file_call(file, "write", {str("new")});
    // A folder takes the name before the file closes: a file cannot be renamed over it.
    fs::create_directories(disk("sandbox/taken.txt/inside"));
    // The reason is the system's own text for the error, and the file is named by its virtual path
    // with backslashes, not by a path on disk or a temporary name.
    EXPECT_EQ(error_of([&] { file_call(file, "close"); }),
              std::string("Cannot replace sandbox\\taken.txt: ") + std::strerror(EISDIR));
    EXPECT_TRUE(fs::is_directory(disk("sandbox/taken.txt/inside")));
}

TEST_F(ScriptFileTest, ProcessesSavingOneFileAtOnceNeverMeetUnderOneTemporaryName) {
    // Six processes, forked from one, save the same file over and over; each save must succeed and the file is
    // always one of them whole.
    constexpr int processes = 6;
    constexpr int saves = 30;
    // A text of one repeated letter, "a" for process 0 up to "f" for process 5, so a mixture of
    // two saves shows in the bytes and a cut one in the length.
    const auto text_of = [](int process) { return std::string(3000, static_cast<char>('a' + process)); };
    put("sandbox/shared.txt", "old");
    std::vector<pid_t> children;
    for (int process = 0; process < processes; ++process) {
        const pid_t child = ::fork();
        // The child leaves through _exit, so it runs neither the rest of the test nor the
        // destructors, which would take away the scratch folder that the parent and the other
        // children still use.
        if (child == 0) {
            int failed = 0;
            for (int i = 0; i < saves; ++i) {
                try {
                    ScriptValue file = open("sandbox/shared.txt", "w");
                    file_call(file, "write", {str(text_of(process))});
                    file_call(file, "close");
                } catch (...) {
                    // An error is counted and told through the exit status, because an exception
                    // must not carry the child out into the test framework.
                    ++failed;
                }
            }
            ::_exit(failed == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child ended by a signal fails this as well, since it has no exit status of its own.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string saved = bytes("sandbox/shared.txt");
    EXPECT_EQ(saved.size(), 3000u);
    // The first letter tells whose save came last: "c" gives 2, and the whole text must be that
    // process's. The test for empty keeps the index off an empty string.
    EXPECT_EQ(saved, text_of(saved.empty() ? 0 : saved[0] - 'a'));
    // No temporary name may be left behind, whichever process made it.
    for (const auto& [name, contents] : snapshot()) EXPECT_EQ(name.find("partial"), std::string::npos) << name;
}

// Opening a missing file to read raises nothing; the error comes with the first call that needs
// the file. "at_end" answers true, so a script that loops until the end stops at once. Opening to
// write in a folder that does not exist fails right at the open.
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

// Both limits are tested at their edge: a whole read one byte over the cap is refused, a line of
// exactly the cap is returned and one a single byte longer is refused. The line end does not count
// towards the length.
TEST_F(ScriptFileTest, ReadsAreCapped) {
    const size_t cap = ScriptFile::max_read_bytes;
    put("sandbox/big.bin", "");
    // Grows the file by setting its size, so the test need not build that many bytes in memory
    // first.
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
    // A member taken from the file while it lives. It is called again after the close, to show
    // that a member kept by a script raises an error once its object is gone.
    const ScriptValue gets = file.get_member(idstring("gets"), true);
    EXPECT_EQ(file.type_name(), "<ScriptFile>");
    // None of these is a file: a number, a text, an empty value and a member of the file. The call
    // takes them without an error, and even the file's own member does not close the file.
    for (const ScriptValue& value : {num(1), str("a"), ScriptValue(), gets}) call(files, "close", {value});
    EXPECT_EQ(file.type_name(), "<ScriptFile>");
    call(files, "close", {file});
    // Closing through the file system destroys the object at once, although this value still
    // refers to it. The value reports that from then on, and closing it again does nothing.
    EXPECT_EQ(file.type_name(), "<destroyed c++class>");
    EXPECT_EQ(error_of([&] { gets.call({}); }), "Object already destroyed");
    call(files, "close", {file});
    // An empty value casts to a null pointer, while a value of another type raises an error.
    EXPECT_EQ(script::value_cast<ScriptFile*>(ScriptValue()), nullptr);
    EXPECT_EQ(error_of([&] { script::value_cast<ScriptFile*>(num(1)); }),
              "Value is not of type <ScriptFile> it is of type <number>");
}

// The format member of printf is script code, which may close the very file that printf writes to.
TEST_F(ScriptFileTest, APrintfWhoseFormatClosesTheFileFindsItClosed) {
    // Both classes serve as the format of "printf" and close the file while it is being asked for:
    // one through the file's own "close", the other through the file system's.
    script::testing::ScriptRunner script(
        "class OwnClose { object file; keep(f) { file := f; } format(n) { file.close(); return \"late\"; } }\n"
        "class SystemClose { object file, files; keep(f, s) { file := f; files := s; }\n"
        "  format(n) { files.close(file); return \"late\"; } }\n"
        "own(f) { object c := OwnClose(); c.keep(f); f.printf(c, 1); }\n"
        "system(f, s) { object c := SystemClose(); c.keep(f, s); f.printf(c, 1); }\n");
    struct Case {
        const char* function;
        bool with_files;
        const char* error;
    };
    const Case cases[] = {
        {"own", false, "test.ksf(4): File is not open: sandbox\\closed.txt"},
        {"system", true, "test.ksf(5): File is not open: sandbox\\closed.txt"},
    };
    for (const Case& c : cases) {
        ScriptValue file = open("sandbox/closed.txt", "w");
        // A write through a freed file object could land in another open file.
        ScriptValue other = open("sandbox/other.txt", "w");
        ArgList arguments{file};
        if (c.with_files) arguments.push_back(files.to_script_value());
        EXPECT_EQ(script.error_of(c.function, arguments), c.error);
        EXPECT_EQ(file.type_name(), "<destroyed c++class>") << c.function;
        file_call(other, "write", {str("other")});
        other = ScriptValue();
        // The open had asked for new contents, so the close leaves an empty file. The text "late"
        // that the format returned must reach neither this file nor the other one.
        EXPECT_EQ(bytes("sandbox/closed.txt"), "") << c.function;
        EXPECT_EQ(bytes("sandbox/other.txt"), "other") << c.function;
    }
}

// The names on disk have capitals while the requests use other cases. Lookups ignore case,
// "system_path" answers with the spelling on disk, and "full_path" answers with the virtual path
// in backslashes.
TEST_F(ScriptFileTest, QueriesAndFolders) {
    put("sandbox/Sub/File.TXT", "f");
    EXPECT_TRUE(call(files, "exists", {str("sandbox/sub/file.txt")}).to_bool());
    EXPECT_TRUE(call(files, "is_dir", {str("SANDBOX\\sub")}).to_bool());
    EXPECT_FALSE(call(files, "is_dir", {str("sandbox/sub/file.txt")}).to_bool());
    EXPECT_EQ(call(files, "system_path", {str("sandbox/sub/file.txt")}).to_string(), disk("sandbox/Sub/File.TXT"));
    EXPECT_EQ(call(files, "full_path", {str("sandbox/sub/file.txt")}).to_string(), "sandbox\\sub\\file.txt");
    EXPECT_TRUE(call(files, "make_dir", {str("sandbox/made")}).to_bool());
    // The folder is there already, so the second request answers false.
    EXPECT_FALSE(call(files, "make_dir", {str("sandbox/made")}).to_bool());
    const ScriptValue folders = call(files, "list", {str("sandbox"), str("*"), boolean(true)});
    EXPECT_EQ(folders.type_name(), "<ScriptVector>");
    // The two folders are "Sub" and the one just made, with "made" listed first.
    EXPECT_EQ(folders.get_member(idstring("size"), true).call({}).to_number(), 2.0f);
    EXPECT_EQ(folders.get_member(idstring("get"), true).call({num(0)}).to_string(), "made");
    // Patterns are separated by semicolons. The file named "File.TXT" on disk matches and is
    // listed in lower case.
    const ScriptValue listed_files = call(files, "list", {str("sandbox/sub"), str("*.txt;*.xml"), boolean(false)});
    EXPECT_EQ(listed_files.get_member(idstring("get"), true).call({num(0)}).to_string(), "file.txt");
}

// Aliases that name an ancestor of their own mount point are met as plain requests meet them.
TEST_F(ScriptFileTest, AliasesOfAnAncestorOfTheirMountPointLeaveTheCallsAnswering) {
    put("sandbox/f.txt", "f");
    // The first alias names the root that holds it and the second names "sandbox" from inside
    // "sandbox", so either can be repeated in a path: "sandbox/up/up/f.txt" comes back to
    // "sandbox/f.txt".
    scratch.vfs.mount_reference("r", "");
    scratch.vfs.mount_reference("sandbox\\up", "sandbox");
    EXPECT_TRUE(call(files, "exists", {str("sandbox/f.txt")}).to_bool());
    EXPECT_TRUE(call(files, "exists", {str("sandbox/up/up/f.txt")}).to_bool());
    EXPECT_EQ(listed("sandbox/up"), "f.txt ");  // mount points are not listed as folders
    // Made without roots, because the alias "r" lies outside "sandbox" and the confined one could
    // not ask for it.
    ScriptFileSystem everything;
    EXPECT_TRUE(call(everything, "exists", {str("r/sandbox/f.txt")}).to_bool());
    EXPECT_TRUE(call(everything, "is_dir", {str("r/r/sandbox")}).to_bool());
}

TEST_F(ScriptFileTest, ParseXmlGivesTheDocumentWithoutWritingACache) {
    put("sandbox/doc.xml", "<root a='1'><child/></root>");
    const ScriptValue document = call(files, "parse_xml", {str("sandbox/doc.xml")});
    EXPECT_EQ(document.type_name(), "<XMLNode>");
    EXPECT_EQ(document.get_member(idstring("num_children"), true).call({}).to_number(), 1.0f);
    // A missing document is no error: the script gets a node without children.
    const ScriptValue missing = call(files, "parse_xml", {str("sandbox/none.xml")});
    EXPECT_EQ(missing.get_member(idstring("num_children"), true).call({}).to_number(), 0.0f);
    // Parsing must not leave a binary copy beside the source.
    EXPECT_FALSE(fs::exists(disk("sandbox/doc.xml.bin")));
}

// Covers copies into a folder, of an empty file, from sources that cannot be copied, onto the
// source itself and over a file whose name differs in case.
TEST_F(ScriptFileTest, CopyFile) {
    put("sandbox/Source.TXT", "source");
    put("sandbox/empty.txt", "");
    fs::create_directories(disk("sandbox/into"));
    // The target is a folder, so the file goes into it under its own name, in lower case:
    // "Source.TXT" arrives as "source.txt".
    EXPECT_TRUE(files.copy_file("sandbox/Source.TXT", "sandbox/into"));
    EXPECT_EQ(bytes("sandbox/into/source.txt"), "source");
    EXPECT_TRUE(files.copy_file("sandbox/empty.txt", "sandbox/empty_copy.txt"));
    EXPECT_EQ(bytes("sandbox/empty_copy.txt"), "");
    EXPECT_TRUE(fs::exists(disk("sandbox/empty_copy.txt")));
    EXPECT_FALSE(files.copy_file("sandbox/missing.txt", "sandbox/x.txt"));
    // A folder is not copied. Neither this call nor the one with a missing source may leave a
    // target behind.
    EXPECT_FALSE(files.copy_file("sandbox/into", "sandbox/x.txt"));
    EXPECT_FALSE(fs::exists(disk("sandbox/x.txt")));

    // Three ways to copy a file onto itself: by another spelling, into the folder it is in, and
    // through a link to it. Each answers true and must keep the bytes, which would be lost if the
    // target were emptied before the source was read.
    const auto before = snapshot();
    EXPECT_TRUE(files.copy_file("sandbox/source.txt", "SANDBOX/SOURCE.txt"));
    EXPECT_TRUE(files.copy_file("sandbox/source.txt", "sandbox"));
    fs::create_symlink(disk("sandbox/Source.TXT"), disk("sandbox/alias.txt"));
    EXPECT_TRUE(files.copy_file("sandbox/alias.txt", "sandbox/source.txt"));
    // The link is not in the first snapshot, so it goes before the comparison.
    fs::remove(disk("sandbox/alias.txt"));
    EXPECT_EQ(snapshot(), before);

    put("sandbox/other.txt", "other");
    EXPECT_TRUE(call(files, "copy_file", {str("sandbox/other.txt"), str("sandbox/source.txt")}).to_bool());
    // The copy lands in the file that is there, which keeps its spelling on disk; no second file
    // in lower case is made.
    EXPECT_EQ(bytes("sandbox/Source.TXT"), "other");
}

TEST_F(ScriptFileTest, CanWriteToLeavesNothingNewBehind) {
    // A file of this name, put there beforehand with contents of its own, must come through the
    // question unchanged.
    put("sandbox/full/__vesk_test_file.txt", "mine");
    put("sandbox/file.txt", "contents");
    fs::create_directories(disk("sandbox/empty"));
    const auto before = snapshot();
    for (const char* path : {"sandbox/empty", "sandbox/full", "sandbox/file.txt", "sandbox/new.txt", "sandbox"}) {
        EXPECT_TRUE(call(files, "can_write_to", {str(path)}).to_bool()) << path;
    }
    // Nothing can be made in a folder that does not exist, and the question does not make the
    // folder either.
    EXPECT_FALSE(files.can_write_to("sandbox/no_folder/new.txt"));
    EXPECT_EQ(snapshot(), before);
}

// A folder that takes new names but never lets one go again (chattr +a): the probe must never get a name there.
TEST_F(ScriptFileTest, CanWriteToLeavesNothingInAFolderThatOnlyTakesNewNames) {
    fs::create_directories(disk("sandbox/kept"));
    const auto before = snapshot();
    // Set after the folder is made and the snapshot taken. The test is skipped where the attribute
    // cannot be set, since an ordinary folder would prove nothing here.
    const testing::AppendOnlyPath append_only(disk("sandbox/kept"));
    if (!append_only.set()) GTEST_SKIP() << "the file system or the user cannot make a folder append-only";
    for (const char* path : {"sandbox/kept", "sandbox/kept/new.txt"}) {
        EXPECT_TRUE(call(files, "can_write_to", {str(path)}).to_bool()) << path;
    }
    EXPECT_EQ(snapshot(), before);
}

// Links inside the tree are removed as entries of their own. A link on the way to the named file
// makes the call answer false, while a link that is itself the last name is removed and its target
// stays.
TEST_F(ScriptFileTest, DeleteFileRemovesTreesButNeverFollowsLinks) {
    put("sandbox/tree/b/x.txt", "x");
    put("sandbox/tree/y.txt", "y");
    put("sandbox/tree/c/z", "z");
    fs::create_directory_symlink(disk("outside"), disk("sandbox/tree/c/out"));
    // This link leads back to the tree that holds it, so a deletion that followed links would go
    // round in it.
    fs::create_directory_symlink(disk("sandbox/tree"), disk("sandbox/tree/b/loop"));
    fs::create_symlink(disk("outside/keep.txt"), disk("sandbox/tree/keep_link"));
    EXPECT_TRUE(call(files, "delete_file", {str("sandbox/tree")}).to_bool());
    // Asks for the status of the entry itself, so that a dangling link left under this name would
    // be noticed too.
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
    // Counts from 0 up to and including the limit plus 1, which nests two folders more than the
    // limit. The call must give up there and answer false, with the top folder still in place.
    for (int i = 0; i <= ScriptFileSystem::max_delete_depth + 1; ++i) deep += "/d";
    put(deep + "/file", "f");
    EXPECT_FALSE(files.delete_file("sandbox/d"));
    EXPECT_TRUE(fs::exists(disk("sandbox/d")));
}

TEST_F(ScriptFileTest, TheRootsAndMountPointsAreNeverDeleted) {
    put("sandbox/inner/mounted/m.txt", "m");
    // Mounts a folder at the very place it already has on disk, so that one folder is both part of
    // the tree and a mount point.
    scratch.vfs.mount_disk("sandbox/inner/mounted", disk("sandbox/inner/mounted"));
    ScriptFileSystem everything;
    const auto before = snapshot();
    EXPECT_FALSE(files.delete_file("sandbox"));
    EXPECT_FALSE(files.delete_file("sandbox/"));
    // Without roots the virtual root itself is what must not go, named by an empty path or by a
    // lone slash.
    EXPECT_FALSE(everything.delete_file(""));
    EXPECT_FALSE(everything.delete_file("/"));
    EXPECT_FALSE(files.delete_file("sandbox/inner/mounted"));
    EXPECT_FALSE(files.delete_file("sandbox/inner"));  // the mount point inside keeps it
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ScriptFileTest, RefusedPathsChangeNothingOutside) {
    put("sandbox/in.txt", "in");
    // Paths beside the root, paths with dot or drive parts, one with a zero byte, an empty one,
    // and one that merely begins with the same letters as the root. "sandbox/./in.txt" is refused
    // too, although it would stay inside.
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
        // Refusal has two forms: calls that answer yes or no say false and "system_path" gives an
        // empty text, while calls that must return a file, a path, a list or a document raise an
        // error.
        for (const char* name : {"exists", "is_dir", "make_dir", "delete_file", "can_write_to"}) {
            EXPECT_FALSE(call(files, name, {str(path)}).to_bool()) << name;
        }
        EXPECT_EQ(call(files, "system_path", {str(path)}).to_string(), "");
        EXPECT_FALSE(files.copy_file(path, "sandbox/copy.txt"));
        EXPECT_FALSE(files.copy_file("sandbox/in.txt", path));
        // The message repeats the path as it was given. A zero byte is shown as a backslash and a
        // 0, so the text after it is not lost.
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

// Links made beforehand in the root, as a shell or an unpacked archive leaves them: one to a folder outside, one
// to a file outside, a dangling one to a file that would be made outside, and one to the machine's root.
class ScriptFileLinkTest : public ScriptFileTest {
protected:
    // The base fixture has already made both folders. Relative targets are resolved from the
    // folder the link is in, so "../outside" leads from "sandbox" to its neighbour.
    ScriptFileLinkTest() {
        put("sandbox/inside.txt", "inside");
        put("outside/secret.txt", "secret");
        put("outside/doc.xml", "<doc/>");
        put("outside/inc.xml", "<inc><a/></inc>");
        fs::create_directory_symlink("../outside", disk("sandbox/linkdir"));
        fs::create_symlink("../outside/secret.txt", disk("sandbox/linkfile"));
        fs::create_symlink("../outside/new.txt", disk("sandbox/dangling"));
        fs::create_directory_symlink("/", disk("sandbox/rootlink"));
    }
};

TEST_F(ScriptFileLinkTest, NoMemberReachesWhatALinkLeadsToOutsideTheRoot) {
    // The document lies inside but includes one through the folder link. The refusal names the
    // document the script asked for, not the included one.
    put("sandbox/includes.xml", "<r><xi:include href=\"linkdir/inc.xml\"/></r>");
    // The path on disk starts at the machine's root, so adding it to the link to "/" gives a
    // virtual path below "sandbox" that leads to the outside file.
    const std::string through_root = "sandbox/rootlink" + disk("outside/secret.txt");
    auto answer = [](bool value) { return std::string(value ? "true" : "false"); };
    auto refused = [](const std::string& path) { return "Refused path: " + path; };
    auto system_path = [&](const std::string& path) { return call(files, "system_path", {str(path)}).to_string(); };
    struct Case {
        std::string what;
        // Each act returns a text, so that errors, yes-or-no answers and listings can be compared
        // in one way.
        std::function<std::string()> act;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"create through a folder link", [&] { return error_of([&] { open("sandbox/linkdir/new.txt", "w"); }); },
         refused("sandbox/linkdir/new.txt")},
        {"update in place", [&] { return error_of([&] { open("sandbox/linkdir/secret.txt", "r+"); }); },
         refused("sandbox/linkdir/secret.txt")},
        {"append through a file link", [&] { return error_of([&] { open("sandbox/linkfile", "a"); }); },
         refused("sandbox/linkfile")},
        {"append through a dangling link", [&] { return error_of([&] { open("sandbox/dangling", "a"); }); },
         refused("sandbox/dangling")},
        {"read through a file link", [&] { return error_of([&] { open("sandbox/linkfile", "r"); }); },
         refused("sandbox/linkfile")},
        {"cached read", [&] { return error_of([&] { open("sandbox/linkfile", "rc"); }); }, refused("sandbox/linkfile")},
        {"read any file of the machine", [&] { return error_of([&] { open(through_root, "r"); }); },
         refused(through_root)},
        {"list through a folder link", [&] { return error_of([&] { listed("sandbox/linkdir"); }); },
         refused("sandbox/linkdir")},
        {"parse through a folder link",
         [&] { return error_of([&] { call(files, "parse_xml", {str("sandbox/linkdir/doc.xml")}); }); },
         refused("sandbox/linkdir/doc.xml")},
        {"an include through a folder link",
         [&] { return error_of([&] { call(files, "parse_xml", {str("sandbox/includes.xml")}); }); },
         refused("sandbox/includes.xml")},
        {"copy over an outside file",
         [&] { return answer(files.copy_file("sandbox/inside.txt", "sandbox/linkdir/secret.txt")); }, "false"},
        {"copy an outside file in", [&] { return answer(files.copy_file("sandbox/linkfile", "sandbox/stolen.txt")); },
         "false"},
        {"make a folder through a folder link", [&] { return answer(files.make_dir("sandbox/linkdir/d")); }, "false"},
        {"probe a dangling link", [&] { return answer(files.can_write_to("sandbox/dangling")); }, "false"},
        {"probe a folder link", [&] { return answer(files.can_write_to("sandbox/linkdir")); }, "false"},
        {"exists through a file link", [&] { return answer(files.exists("sandbox/linkfile")); }, "false"},
        {"exists through a folder link", [&] { return answer(files.exists("sandbox/linkdir/secret.txt")); }, "false"},
        {"is_dir of a folder link", [&] { return answer(files.is_dir("sandbox/linkdir")); }, "false"},
        {"delete through a folder link", [&] { return answer(files.delete_file("sandbox/linkdir/secret.txt")); },
         "false"},
        // The system path of a name a link leads out of would tell which names exist outside.
        {"system_path through a file link", [&] { return system_path("sandbox/linkfile"); }, ""},
        {"system_path through a folder link", [&] { return system_path("sandbox/linkdir/Secret.txt"); }, ""},
        {"system_path of a missing name through a folder link",
         [&] { return system_path("sandbox/linkdir/nothing.txt"); }, ""},
        {"system_path of a dangling link", [&] { return system_path("sandbox/dangling"); }, ""},
        {"system_path through the machine's root", [&] { return system_path(through_root); }, ""},
        // Only what is inside shows: links that lead out are left out of listings.
        {"list the root", [&] { return listed("sandbox"); }, "includes.xml inside.txt "},
    };
    // One snapshot spans all the cases, so none of them may rely on another having changed the
    // tree.
    const auto before = snapshot();
    for (const Case& c : cases) EXPECT_EQ(c.act(), c.expected) << c.what;
    EXPECT_EQ(snapshot(), before);

    // Writing a whole file replaces the link with a file of the root; nothing is made where it pointed.
    ScriptValue file = open("sandbox/dangling", "w");
    file_call(file, "write", {str("mine")});
    file_call(file, "close");
    EXPECT_EQ(bytes("sandbox/dangling"), "mine");
    EXPECT_FALSE(fs::exists(disk("outside/new.txt")));
}

TEST_F(ScriptFileLinkTest, ATemporaryNameTakenByAPlantedLinkIsPassedOver) {
    // The new contents with a name from the start, as where no file without a name can be made.
    const kst::testing::RefusedCalls named(kst::testing::RefusedCall::unnamed_file, EOPNOTSUPP);
    // The temporary names carry the process id and a number from 1: the first four are taken by links.
    const std::string stem = "~notes.txt." + std::to_string(::getpid()) + ".";
    // The first save shows that the names are built as expected: the file with number 1 is there
    // while the file is open. Closing it frees that name, so a link can then be put there as well.
    ScriptValue file = open("sandbox/notes.txt", "w");
    EXPECT_TRUE(fs::exists(disk("sandbox/" + stem + "1.partial")));
    file_call(file, "close");
    for (int next = 1; next <= 4; ++next) {
        const std::string index = std::to_string(next);
        fs::create_symlink("../outside/planted" + index + ".txt", disk("sandbox/" + stem + index + ".partial"));
    }
    const auto before = snapshot();
    file = open("sandbox/notes.txt", "w");
    file_call(file, "write", {str("notes")});
    file_call(file, "close");
    EXPECT_TRUE(files.copy_file("sandbox/inside.txt", "sandbox/notes.txt"));
    auto after = snapshot();
    EXPECT_EQ(after["sandbox/notes.txt"], "inside");
    // The one expected change is put back to the contents of the first save. The rest must then
    // match, which includes the four links and the absence of any file where they point.
    after["sandbox/notes.txt"] = before.at("sandbox/notes.txt");
    EXPECT_EQ(after, before);
}

TEST_F(ScriptFileLinkTest, WithoutRootsTheFolderOfEachMountIsTheBoundary) {
    // The sandbox folder can now be reached in two ways: as "jail", whose boundary is that folder,
    // and through the root mount, whose boundary is the whole scratch folder.
    scratch.vfs.mount_disk("jail", disk("sandbox"));
    ScriptFileSystem everything;
    const auto before = snapshot();
    EXPECT_EQ(error_of([&] {
                  call(everything, "open", {str("jail/linkfile"), str("r")});
              }),
              "Refused path: jail/linkfile");
    EXPECT_FALSE(everything.copy_file("jail/linkdir/secret.txt", "jail/stolen.txt"));
    EXPECT_FALSE(everything.make_dir("jail/linkdir/d"));
    EXPECT_EQ(everything.system_path("jail/linkdir/secret.txt"), "");
    EXPECT_EQ(snapshot(), before);
    // Through the mount of the whole scratch folder the same link stays inside.
    EXPECT_TRUE(everything.exists("sandbox/linkdir/secret.txt"));
}

TEST_F(ScriptFileTest, LinksThatStayInsideTheRootKeepWorking) {
    put("sandbox/sub/real.txt", "real");
    // Four kinds of link that end inside the root: a relative one and an absolute one to a file,
    // one to a folder beside it, and one that climbs out of its own folder first, from "deep" up
    // to "sandbox" and down into "sub".
    fs::create_symlink("sub/real.txt", disk("sandbox/inlink"));
    fs::create_symlink(disk("sandbox/sub/real.txt"), disk("sandbox/abslink"));
    fs::create_directory_symlink("sub", disk("sandbox/indir"));
    fs::create_directory_symlink("../sub", disk("sandbox/deep/up"));
    for (const char* path :
         {"sandbox/inlink", "sandbox/abslink", "sandbox/indir/real.txt", "sandbox/deep/up/real.txt"}) {
        EXPECT_EQ(file_call(open(path, "r"), "read").to_string(), "real") << path;
        EXPECT_TRUE(files.exists(path)) << path;
    }
    EXPECT_TRUE(files.is_dir("sandbox/indir"));
    EXPECT_EQ(listed("sandbox/indir"), "real.txt ");
    // A link is listed as what it leads to: "indir" stands among the folders, "abslink" and
    // "inlink" among the files.
    EXPECT_EQ(listed("sandbox"), "deep/ indir/ sub/ abslink inlink ");

    ScriptValue file = open("sandbox/inlink", "a");
    file_call(file, "write", {str("+")});
    file = ScriptValue();
    // Appending through a link writes to the file it leads to, unlike writing a whole file, which
    // puts a new file in place of the link.
    EXPECT_EQ(bytes("sandbox/sub/real.txt"), "real+");
    EXPECT_TRUE(files.copy_file("sandbox/abslink", "sandbox/copy.txt"));
    EXPECT_EQ(bytes("sandbox/copy.txt"), "real+");
    EXPECT_TRUE(files.make_dir("sandbox/indir/made"));
    EXPECT_TRUE(fs::is_directory(disk("sandbox/sub/made")));
    file = open("sandbox/deep/up/new.txt", "w");
    file_call(file, "close");
    EXPECT_TRUE(fs::exists(disk("sandbox/sub/new.txt")));
}

// Something outside the script (a thread here) swaps the folders of a tree for links to the outside folder and
// back while a script deletes the tree, again and again; the links lead to the test's own outside folder only.
TEST_F(ScriptFileTest, DeletingATreeWhileItsFoldersAreSwappedForLinksDeletesNothingOutside) {
    constexpr int rounds = 150;
    constexpr int folders = 6;
    // Gives a deletion that went through a link plenty of files to hit.
    for (int i = 0; i < 20; ++i) put("outside/file" + std::to_string(i) + ".txt", "keep");
    const auto before = snapshot();
    // Paths made once: the helper that names them also makes their parent folders, which must not race.
    const std::string made = disk("sandbox/made");
    std::vector<std::string> tree;
    for (int i = 0; i < folders; ++i) tree.push_back(disk("sandbox/tree/d" + std::to_string(i)));
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        // Renames and removals here fail whenever the deletion got to a folder first. That is
        // expected, so the errors are dropped.
        std::error_code ignored;
        while (!done.load()) {
            for (const std::string& folder : tree) {
                fs::rename(folder, folder + ".saved", ignored);
                // Resolved from "sandbox/tree", so two steps up lead to the scratch folder and
                // then into "outside".
                fs::create_directory_symlink("../../outside", folder, ignored);
                std::this_thread::yield();
                // Removes the link itself and not what it leads to, which clears the name for the
                // real folder to come back.
                fs::remove(folder, ignored);
                fs::rename(folder + ".saved", folder, ignored);
            }
        }
    });
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& folder : tree) {
            // Made aside and moved in, so that the test itself never writes through a link put there.
            std::error_code ignored;
            fs::create_directories(made, ignored);
            std::ofstream(made + "/x.txt") << "x";
            fs::create_directories(fs::path(folder).parent_path(), ignored);
            fs::rename(made, folder, ignored);
        }
        // The answer is ignored, since it depends on how the two threads met.
        files.delete_file("sandbox/tree");
    }
    done = true;
    // The thread ends before the snapshot is taken, so nothing moves while the tree is walked.
    swapper.join();
    auto outside = [](std::map<std::string, std::string> entries) {
        // What is left in the sandbox depends on timing, so just the entries outside are compared.
        std::erase_if(entries, [](const auto& entry) { return !entry.first.starts_with("outside"); });
        return entries;
    };
    EXPECT_EQ(outside(snapshot()), outside(before));
}

// A mode with "r" in it works on the file that is there, even together with "w", and in whichever
// order the letters stand.
TEST_F(ScriptFileTest, ModesThatReadOpenTheExistingFileWithoutEmptyingIt) {
    for (const char* mode : {"r+", "rw", "wr", "rw+"}) {
        SCOPED_TRACE(mode);
        put("sandbox/m.txt", "abc");
        const auto before = snapshot();
        ScriptValue file = open("sandbox/m.txt", mode);
        EXPECT_EQ(file_call(file, "read").to_string(), "abc");
        // The read has moved the position to the end, so "d" is added after "abc" and overwrites
        // nothing.
        file_call(file, "write", {str("d")});
        EXPECT_EQ(bytes("sandbox/m.txt"), "abcd");  // written in place, no temporary file
        file_call(file, "close");
        auto after = snapshot();
        EXPECT_EQ(after["sandbox/m.txt"], "abcd");
        // With the one expected change put back, the snapshots must agree, so no further file was
        // made.
        after["sandbox/m.txt"] = "abc";
        EXPECT_EQ(after, before);
        // Such a mode does not make a missing file: the open or the first read fails.
        EXPECT_NE(error_of([&] { file_call(open("sandbox/none.txt", mode), "read"); }), "(no error)");
        EXPECT_FALSE(fs::exists(disk("sandbox/none.txt")));
    }
}

TEST(NullScriptFileTest, ReadsNothingAndWritesNowhere) {
    const ScriptValue file = ScriptValue::from_object(new NullScriptFile("any", "w"));
    EXPECT_EQ(file.type_name(), "<NullScriptFile>");
    for (const char* name : {"close", "puts", "write", "print", "printf"}) {
        EXPECT_TRUE(file_call(file, name, {str("x")}).is_void()) << name;
    }
    // At its end from the start, so a script's reading loop stops at once, and reads give an empty
    // text where an unopened file would raise an error.
    EXPECT_TRUE(file_call(file, "at_end").to_bool());
    EXPECT_EQ(file_call(file, "gets").to_string(), "");
    EXPECT_EQ(file_call(file, "read").to_string(), "");
    EXPECT_EQ(file.type_name(), "<NullScriptFile>");  // "close" leaves it alive
}

}  // namespace
}  // namespace kst
