#include "platform/module_path.h"

#include <link.h>
#include <unistd.h>

#include <cstring>

namespace kst::platform {

bool executable_path(std::string& path) {
    char buffer[executable_path_capacity];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink neither terminates nor reports truncation: a full buffer may be a cut path.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return false;
    path.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

namespace {

struct ModuleSearch {
    const std::string* name;
    std::string found;
    bool first = true;
};

int match_module(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<ModuleSearch*>(data);
    const bool main_program = search->first;
    search->first = false;
    std::string executable;
    const char* object = info->dlpi_name;
    if (object == nullptr || object[0] == '\0') {
        // The executable itself comes first and is listed without a name.
        if (!main_program || !executable_path(executable)) return 0;
        object = executable.c_str();
    }
    const char* slash = std::strrchr(object, '/');
    const char* file_name = slash != nullptr ? slash + 1 : object;
    if (*search->name == object || *search->name == file_name) {
        search->found = object;
        return 1;
    }
    return 0;
}

}  // namespace

// The running executable counts as a module too, as it does where modules are looked up by name.
bool module_path(const std::string& name, std::string& path) {
    if (name.empty()) return false;
    ModuleSearch search{&name, {}};
    if (::dl_iterate_phdr(match_module, &search) == 0) return false;
    path = search.found;
    return true;
}

}  // namespace kst::platform
