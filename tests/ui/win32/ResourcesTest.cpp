/*
 * Looks up resources and version data embedded in the running test program, with TestModule.dll as
 * the module that lacks them. Raw data takes several calls: FindResourceW gives a handle,
 * LoadResource and LockResource turn it into a pointer, and SizeofResource tells the length.
 * Version data goes from a module's path to a size, then to a block the caller allocates, and then
 * to pointers into that block.
 */
#include "tests/ui/UiFixture.h"
#include "win32/ModuleLoader.h"

#include <string>

namespace sim
{
namespace
{

class ResourcesTest : public UiFixture
{
};

TEST_F(ResourcesTest, ResourcesAreFoundByTextOrIdInTheModuleThatEmbedsThem)
{
    HMODULE self = GetModuleHandleW(nullptr);
    // The program names resources upper-cased with "." and " " made "_"; names compare without case.
    for (LPCWSTR name : {u"PATTERN_PNG", u"pattern_png"})
    {
        HRSRC resource = FindResourceW(self, name, u"GDIPLUS");
        ASSERT_NE(resource, nullptr);
        EXPECT_EQ(SizeofResource(self, resource), 82u);
        const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(self, resource)));
        // A PNG file starts with a non-text byte followed by the letters PNG, hence the offset of
        // 1.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 1), 3), "PNG");
    }
    HRSRC skin = FindResourceW(self, u"SKIN_XML", u"OVXML");
    ASSERT_NE(skin, nullptr);
    // Resource data carries no terminator, so the length has to come from SizeofResource.
    EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(self, skin))),
                          SizeofResource(self, skin)),
              "<skin/>\n");
    EXPECT_NE(FindResourceW(self, MAKEINTRESOURCEW(128), RT_GROUP_ICON), nullptr);
    // "#128" is the text spelling of the integer id 128 and finds the same icon group.
    EXPECT_NE(FindResourceW(self, u"#128", RT_GROUP_ICON), nullptr);
    // Lookup does not turn "." into "_". The type exists here and only the name is missing,
    // whereas the unknown type below gives a different error.
    EXPECT_EQ(FindResourceW(self, u"PATTERN.PNG", u"GDIPLUS"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(FindResourceW(self, u"PATTERN_PNG", u"OTHER"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));

    HICON icon = LoadIconW(self, MAKEINTRESOURCEW(128));
    EXPECT_NE(icon, nullptr);
    // Loading the same icon again returns the shared handle, not a second copy.
    EXPECT_EQ(LoadIconW(self, MAKEINTRESOURCEW(128)), icon);
    HCURSOR move = LoadCursorW(self, MAKEINTRESOURCEW(102));
    HCURSOR copy = LoadCursorW(self, MAKEINTRESOURCEW(103));
    EXPECT_NE(move, nullptr);
    EXPECT_NE(copy, nullptr);
    EXPECT_NE(move, copy);
    EXPECT_EQ(LoadCursorW(self, MAKEINTRESOURCEW(104)), nullptr);
}

TEST_F(ResourcesTest, VersionRecordAnswersTranslationAndTexts)
{
    WCHAR path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    // Starts at 1 so that the check for 0 proves the call wrote it.
    DWORD handle = 1;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));

    WORD* translation = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // This length is in bytes: two WORDs, language and code page. Their hex digits form the
    // "040904b0" part of the queries below.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04B0);
    struct Case
    {
        const char16_t* query;
        const char16_t* expected;
    };
    const Case cases[] = {{u"\\StringFileInfo\\040904b0\\CompanyName", u"Quorith Audio"},
                          {u"\\StringFileInfo\\040904B0\\ProductName", u"Pexlo Q6M"},
                          {u"\\StringFileInfo\\040904b0\\ProductVersion", u"1.2.3"}};
    for (const Case& c : cases)
    {
        WCHAR* text = nullptr;
        ASSERT_TRUE(VerQueryValueW(block.data(), c.query, reinterpret_cast<void**>(&text), &length));
        EXPECT_EQ(std::u16string(text), c.expected);
        // For texts the length counts characters with the terminator, so "1.2.3" gives 6.
        EXPECT_EQ(length, std::u16string(c.expected).size() + 1);
    }
    WCHAR* text = nullptr;
    // First a language block that is absent, then a text that is absent from an existing block;
    // both queries fail.
    EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040704b0\\CompanyName",
                                reinterpret_cast<void**>(&text), &length));
    EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\Comments",
                                reinterpret_cast<void**>(&text), &length));
}

TEST_F(ResourcesTest, ModuleWithoutVersionRecordAnswersSizeZero)
{
    HMODULE module = LoadLibraryW(u"TestModule.dll");
    ASSERT_NE(module, nullptr);
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    DWORD handle = 0;
    EXPECT_EQ(GetFileVersionInfoSizeW(path, &handle), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    // The search stays within the given module and does not fall back to the program, which does
    // hold this name.
    EXPECT_EQ(FindResourceW(module, u"PATTERN_PNG", u"GDIPLUS"), nullptr);
    FreeLibrary(module);
}

} // namespace
} // namespace sim
