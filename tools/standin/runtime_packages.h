// The packages the stand-in's runtime configurations name (routes_runtime.cpp):
// each is a generated download file (download_pattern.h) of a fixed size and
// seed, so a test on either side of the wire knows its bytes, size and digest.
#pragma once

#include <cstdint>
#include <cstring>

namespace standin {

struct RuntimePackage {
    const char* name;
    int64_t size;
    uint64_t seed;
};

inline const RuntimePackage* RuntimePackages(size_t* count) {
    static const RuntimePackage kPackages[] = {
        {"salvadex_setup.exe", 1048576, 11},     {"salvadex_setup_x64.exe", 1179648, 12},
        {"snapshot_setup.exe", 262144, 21},      {"snapshot_setup_x64.exe", 294912, 22},
        {"cleaner_setup.exe", 196608, 31},       {"cleaner_setup_x64.exe", 200704, 32},
        {"mosaichub_setup.exe", 327680, 41},     {"mosaichub_setup_x64.exe", 360448, 42},
        {"guard_setup.exe", 163840, 61},         {"guard_setup_x64.exe", 172032, 62},
        {"ndp462-web.exe", 131072, 51},          {"salvadex_local.exe", 1048576, 13},
        {"salvadex_local_x64.exe", 1179648, 14},
    };
    *count = sizeof(kPackages) / sizeof(kPackages[0]);
    return kPackages;
}

// The package of that name; null when there is none.
inline const RuntimePackage* FindRuntimePackage(const char* name) {
    size_t count = 0;
    const RuntimePackage* packages = RuntimePackages(&count);
    for (size_t i = 0; i < count; ++i) {
        if (strcmp(packages[i].name, name) == 0) return &packages[i];
    }
    return nullptr;
}

}  // namespace standin
