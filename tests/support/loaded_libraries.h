#pragma once

#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velkoran::test {

// The shared objects mapped into this process, by the path the dynamic loader names them with.
inline std::set<std::string> mapped_libraries() {
    std::set<std::string> paths;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
            return 0;
        },
        &paths);
    return paths;
}

// The file name of a path: "libglib-2.0.so.0" of "/lib/x86_64-linux-gnu/libglib-2.0.so.0".
inline std::string_view file_name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name of a library without its ".so" and version: "libglib-2.0" of "libglib-2.0.so.0".
inline std::string_view library_stem(std::string_view path) {
    const std::string_view file = file_name_of(path);
    return file.substr(0, file.find(".so"));
}

// Whether a shared object of that file name ("velkoran-fixture.so") is mapped.
inline bool library_mapped(std::string_view file_name) {
    for (const std::string& path : mapped_libraries()) {
        if (file_name_of(path) == file_name) return true;
    }
    return false;
}

// What a mapped library's dynamic section says of it.
struct LibraryDynamic {
    bool nodelete = false;            // DF_1_NODELETE: the loader never unloads it
    std::vector<std::string> needed;  // DT_NEEDED file names
};

// Read from the library's image in this process; nothing when `path` is not mapped.
inline std::optional<LibraryDynamic> library_dynamic(const std::string& path) {
    struct Search {
        const std::string& path;
        std::optional<LibraryDynamic> found;
    } search{path, std::nullopt};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name == nullptr || s->path != info->dlpi_name) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
                const auto* dyn =
                    reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                LibraryDynamic result;
                std::uintptr_t strings = 0;
                std::vector<std::uintptr_t> needed;
                for (; dyn->d_tag != DT_NULL; ++dyn) {
                    if (dyn->d_tag == DT_FLAGS_1 && (dyn->d_un.d_val & DF_1_NODELETE) != 0)
                        result.nodelete = true;
                    if (dyn->d_tag == DT_STRTAB) strings = dyn->d_un.d_ptr;
                    if (dyn->d_tag == DT_NEEDED) needed.push_back(dyn->d_un.d_val);
                }
                // The loader relocates the table's address in place; an unrelocated one is relative.
                if (strings != 0 && strings < info->dlpi_addr) strings += info->dlpi_addr;
                for (const std::uintptr_t offset : needed) {
                    if (strings != 0)
                        result.needed.emplace_back(reinterpret_cast<const char*>(strings + offset));
                }
                s->found = std::move(result);
                return 1;
            }
            return 1;
        },
        &search);
    return search.found;
}

}  // namespace velkoran::test
