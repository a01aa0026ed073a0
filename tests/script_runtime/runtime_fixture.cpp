/*
 * Lays out files for script tests in a scratch folder mounted at the empty prefix, so a file's
 * path below the folder is also its path in the virtual file system. The file helpers go straight
 * to the disk, past the mount; compiled files are built in memory first and then written the same
 * way.
 */
#include "runtime_fixture.h"

#include <chrono>
#include <filesystem>
#include <vector>

#include "script/compiler/compile.h"
#include "script/runtime/compiled_file.h"
#include "tests/support/file_bytes.h"
#include "utility/data_store.h"

namespace kst::script::testing {

namespace fs = std::filesystem;

RuntimeFixture::RuntimeFixture() { files_.mount_disk("", dir_.path().string()); }

void RuntimeFixture::write(const std::string& relative, const std::string& bytes) const {
    kst::testing::write_file(dir_.file(relative), bytes);
}

std::string RuntimeFixture::read(const std::string& relative) const {
    return kst::testing::read_file((dir_.path() / relative).string());
}

bool RuntimeFixture::exists(const std::string& relative) const { return fs::exists(dir_.path() / relative); }

void RuntimeFixture::remove(const std::string& relative) const { fs::remove(dir_.path() / relative); }

void RuntimeFixture::set_time(const std::string& relative, int seconds) const {
    // Set once per process, so times from separate calls compare by their seconds alone: 200 is
    // newer than 100 whenever each was set. Lying a day back, both are older than a file just
    // written.
    static const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(dir_.path() / relative, base + std::chrono::seconds(seconds));
}

void RuntimeFixture::write_compiled(const std::string& relative, const std::string& source, bool with_lines) const {
    const CompileResult result = compile_script(source, relative);
    ASSERT_TRUE(result.ok) << result.errors;
    // Kept as a raw pointer to read the bytes back below, while the archive is still in scope.
    auto* store = new MemoryDataStore;
    Archive out("memory", store, 0, 0, true);
    write_compiled_file(out, result.script.code, result.script.lines, relative, with_lines);
    write(relative, std::string(reinterpret_cast<const char*>(store->data()), store->size()));
}

std::string RuntimeFixture::call(ScriptRTE& environment, ScriptRTE::RunningScript* running,
                                 const std::string& function) {
    return environment.call_program_function(running, function, {}).to_string();
}

}  // namespace kst::script::testing
