/*
 * Creates an empty file and hands FolderWatch a pointer to its path, which the member table_ keeps
 * valid until the destructor passes null.
 */
#include "mount_table_of_its_own.h"

#include <fstream>
#include <stdexcept>

#include "tool/index/folder_watch.h"

namespace sheetcook::testing {

MountTableOfItsOwn::MountTableOfItsOwn() : table_(dir_.file("mountinfo")) {
    if (!std::ofstream(table_)) throw std::runtime_error("cannot write " + table_);
    FolderWatch::watch_mount_table(table_.c_str());
}

MountTableOfItsOwn::~MountTableOfItsOwn() { FolderWatch::watch_mount_table(nullptr); }

}  // namespace sheetcook::testing
