// libpenombra.so as the program will load it: the seven functions of the
// header are there, nothing of the internals is, and a call goes through.
#include "support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

namespace {

TEST(SharedLibrary, ExportsTheApiAndNothingElse) {
    const std::filesystem::path lib =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libpenombra.so";
    void *handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char *name :
         {"penombra_check_image", "penombra_capacity_of", "penombra_hide", "penombra_extract",
          "penombra_free_data", "penombra_status_name", "penombra_jpeg_traces"}) {
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    }
    // An internal function, by its mangled name, and the frozen table.
    EXPECT_EQ(dlsym(handle, "_ZN8penombra8SaltLaneEjjj"), nullptr);
    EXPECT_EQ(dlsym(handle, "_ZN8penombra10kSubmatrixE"), nullptr);

    using CapacityFn = penombra_status (*)(const penombra_image *, penombra_capacity *);
    auto capacity = reinterpret_cast<CapacityFn>(dlsym(handle, "penombra_capacity_of"));
    ASSERT_NE(capacity, nullptr);
    ptest::TestImage t = ptest::Photo(200, 100, 3, 8, 1);
    penombra_capacity cap{};
    EXPECT_EQ(capacity(&t.image, &cap), PENOMBRA_OK);
    EXPECT_EQ(cap.elements, 60000u);
    EXPECT_EQ(capacity(nullptr, &cap), PENOMBRA_E_ARGUMENT);
    dlclose(handle);
}

}  // namespace
