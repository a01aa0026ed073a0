#include "platform/entry_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <string>

namespace kst::platform {
namespace {

namespace fs = std::filesystem;

// The check answers through its result and `failure` only: a caller reading errno after it (the reason of a save
// that failed before its clean-up ran the check) reads what it had set.
TEST(EntryIdentityTest, TheCheckOfANameLeavesErrnoAsItWas) {
    const fs::path dir = fs::temp_directory_path() / ("kst_entry_identity_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "made") << "made";
    std::ofstream(dir / "other") << "other";
    fs::create_symlink("made", dir / "link");
    const int folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EntryIdentity made;
    ASSERT_TRUE(identity_at(folder, "made", 0, made));
    struct Case {
        const char* name;
        bool leads;
        int failure;
    };
    const Case cases[] = {{"made", true, 0}, {"other", false, 0}, {"link", false, 0}, {"gone", false, ENOENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int failure = -1;
        errno = EINTR;
        EXPECT_EQ(still_leads_to(folder, c.name, made, &failure), c.leads);
        EXPECT_EQ(errno, EINTR);
        if (!c.leads) {
            EXPECT_EQ(failure, c.failure);
        }
        errno = EINTR;
        EXPECT_EQ(still_leads_to(folder, c.name, made), c.leads);
        EXPECT_EQ(errno, EINTR);
    }
    ::close(folder);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kst::platform
