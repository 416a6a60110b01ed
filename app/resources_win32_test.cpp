// The Windows resources: the firmware image as "BIN" 136, found through the module's own
// resources, and velquin.exe's image, manifest and version as the system reads them.
#include <windows.h>
// The seam's own name, not the system's macro for FindResourceA.
#undef FindResource

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/resources.h"
#include "platform/testing/temp_files.h"

namespace fs = std::filesystem;

namespace {

// RT_MANIFEST and RT_VERSION, as the wide calls take them.
const wchar_t* const kManifestType = MAKEINTRESOURCEW(24);
const wchar_t* const kVersionType = MAKEINTRESOURCEW(16);

const std::string& Image() {
    static const std::string image =
        testing_files::ReadFileBytes(fs::path(VELQUIN_SOURCE_DIR) / "firmware" / "image.bin");
    return image;
}

// A resource of another module, loaded as data only (nothing of it runs).
class ModuleResources {
  public:
    explicit ModuleResources(const fs::path& module)
        : module_(::LoadLibraryExW(module.wstring().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~ModuleResources() {
        if (module_ != nullptr) {
            ::FreeLibrary(module_);
        }
    }
    bool Loaded() const { return module_ != nullptr; }
    // Nothing when the module holds no such resource.
    std::optional<std::string> Find(const wchar_t* type, const wchar_t* name) const {
        const HRSRC found = ::FindResourceW(module_, name, type);
        if (found == nullptr) {
            return std::nullopt;
        }
        const DWORD size = ::SizeofResource(module_, found);
        const HGLOBAL loaded = ::LoadResource(module_, found);
        const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
        if (data == nullptr) {
            return std::string();
        }
        return std::string(static_cast<const char*>(data), size);
    }

  private:
    HMODULE module_;
};

TEST(Resources, TheImageIsFoundInTheModulesOwnResources) {
    ASSERT_EQ(Image().size(), 131072u);
    const auto image = platform::FindResource("BIN", 136);
    ASSERT_EQ(image.size(), Image().size());
    EXPECT_EQ(std::memcmp(image.data(), Image().data(), image.size()), 0);
    EXPECT_TRUE(platform::FindResource("BIN", 137).empty());
    EXPECT_TRUE(platform::FindResource("TXT", 136).empty());
}

TEST(Resources, TheToolCarriesTheImageTheManifestAndItsVersion) {
    const ModuleResources tool(fs::path(VELQUIN_BUILD_DIR) / "velquin.exe");
    ASSERT_TRUE(tool.Loaded());
    EXPECT_EQ(tool.Find(L"BIN", MAKEINTRESOURCEW(136)), Image());

    const auto manifest = tool.Find(kManifestType, MAKEINTRESOURCEW(1));
    ASSERT_TRUE(manifest.has_value());
    for (const char* part :
         {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
          "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>",
          "<dpiAware "
          "xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>"}) {
        EXPECT_NE(manifest->find(part), std::string::npos) << part;
    }

    const auto version = tool.Find(kVersionType, MAKEINTRESOURCEW(VS_VERSION_INFO));
    ASSERT_TRUE(version.has_value());
    std::string copy = *version;  // VerQueryValueW wants a writable block
    wchar_t* description = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(copy.data(), L"\\StringFileInfo\\040904b0\\FileDescription",
                                 reinterpret_cast<void**>(&description), &length));
    EXPECT_EQ(std::wstring(description), L"Gallowind FW Upgrade Tool");
}

TEST(Resources, TheVariantsWithoutAnImage) {
    const ModuleResources noImage(fs::path(VELQUIN_BUILD_DIR) / "tests" / "noimage" /
                                  "velquin_noimage.exe");
    ASSERT_TRUE(noImage.Loaded());
    EXPECT_EQ(noImage.Find(L"BIN", MAKEINTRESOURCEW(136)), std::nullopt);
    EXPECT_TRUE(noImage.Find(kManifestType, MAKEINTRESOURCEW(1)).has_value());

    const ModuleResources emptyImage(fs::path(VELQUIN_BUILD_DIR) / "tests" / "emptyimage" /
                                     "velquin_emptyimage.exe");
    ASSERT_TRUE(emptyImage.Loaded());
    // The empty resource is there, beside the manifest, and holds no byte.
    EXPECT_EQ(emptyImage.Find(L"BIN", MAKEINTRESOURCEW(136)), std::optional<std::string>(""));
    EXPECT_TRUE(emptyImage.Find(kManifestType, MAKEINTRESOURCEW(1)).has_value());
}

}  // namespace
