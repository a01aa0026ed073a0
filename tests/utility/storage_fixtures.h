#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "utility/cached_disk_file_system.h"
#include "utility/data_store.h"

namespace kst::testing {

// What the action throws as a DiskError, "(no disk error)" when it throws none.
std::string disk_error_text(const std::function<void()>& action);
bool ends_with(const std::string& text, const std::string& tail);

// The cached tree as text, one line per folder key ("key: (read, known) files | folders", then the names that lead
// nowhere, those spelled in more than one way in case and what the system refused there), to compare with another. The cache is asked once first, so that what
// finished saves left to its next call is entered.
std::string describe_tree(CachedDiskFileSystem& cache);
// The tree that a fresh rebuild over the same root finds now.
std::string describe_fresh_tree(const CachedDiskFileSystem& cache);

// Bytes that differ from position to position, so misplaced reads show.
std::string pattern_bytes(size_t count, uint32_t seed = 1);

// A store over a buffer that tells when it is destroyed and can be told to deliver less than asked.
class ProbeStore : public DataStore {
public:
    explicit ProbeStore(std::string bytes, bool* destroyed = nullptr)
        : bytes_(std::move(bytes)), destroyed_(destroyed) {}
    ~ProbeStore() override;
    uint32_t write(uint64_t position, const void* bytes, uint32_t count) override;
    uint32_t read(uint64_t position, void* bytes, uint32_t count) override;
    uint64_t stored_bytes() const override { return bytes_.size(); }

    uint32_t short_by = 0;  // every read delivers this many bytes fewer than it could
    std::string bytes_;

private:
    bool* destroyed_;
};

}  // namespace kst::testing
