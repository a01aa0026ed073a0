#pragma once

namespace kst::testing {

// System calls that a test makes fail on demand, as a file system or a system without /proc refuses them. Each
// program that links this library replaces the calls below with its own, which go to the system unless refused.
enum class RefusedCall {
    unnamed_file,      // making a file without a name in a folder (openat with O_TMPFILE)
    removal,           // removing a name from a folder (unlinkat)
    descriptor_entry,  // reaching a descriptor's entry in /proc (access, and linkat from there)
    rename,            // renaming (renameat)
};

// Makes every call of the kind fail with `error` for as long as it lives.
class RefusedCalls {
public:
    RefusedCalls(RefusedCall kind, int error);
    ~RefusedCalls();
    RefusedCalls(const RefusedCalls&) = delete;
    RefusedCalls& operator=(const RefusedCalls&) = delete;

private:
    RefusedCall kind_;
    int earlier_;
};

}  // namespace kst::testing
