// listsift.exe's version resource: what Explorer shows under the program's
// Properties. The expected version is the project's, handed over by the
// build, so the resource cannot drift from the packages.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>
#include <windows.h>

#include "support.h"

namespace {

// Reads listsift.exe's version resource through the Windows version API and checks it against the
// version numbers and strings the build defines. main stores the program path from the command
// line in program before any test runs. version_info then loads the whole resource from that file.
// Each test queries it either at the root, for the fixed numeric block, or under the string table,
// for named values. An empty buffer means the file has no resource or could not be read, so every
// test asserts against that first.
std::string program;

std::wstring widen(const char *ascii)
{
    // Each byte becomes one wide character, which keeps its meaning only for ASCII input.
    return {ascii, ascii + std::strlen(ascii)};
}

std::vector<char> version_info()
{
    const std::wstring name = fs::path(program).wstring();
    DWORD ignored = 0;
    // A size of 0 means the file could not be read or carries no version resource.
    const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
    if (size == 0)
        return {};
    std::vector<char> info(size);
    // VerQueryValueW later returns pointers into this buffer, so callers keep the vector alive
    // while they use those values.
    if (GetFileVersionInfoW(name.c_str(), 0, size, info.data()) == FALSE)
        return {};
    return info;
}

// One value of the U.S. English string table, or "(none)".
std::wstring string_value(const std::vector<char> &info, const char *key)
{
    const std::wstring path = L"\\StringFileInfo\\040904B0\\" + widen(key);
    void *value = nullptr;
    UINT length = 0;
    // A missing key and a key with no text both become "(none)", so a failing expectation prints a
    // readable value.
    if (VerQueryValueW(info.data(), path.c_str(), &value, &length) == FALSE || length == 0)
        return L"(none)";
    // The value points into info; it is copied into the returned string up to its terminator.
    return static_cast<const wchar_t *>(value);
}

TEST(VersionResource, NumbersAreTheProjectVersion)
{
    const std::vector<char> info = version_info();
    ASSERT_FALSE(info.empty()) << "listsift.exe carries no version resource";
    void *value = nullptr;
    UINT length = 0;
    ASSERT_NE(VerQueryValueW(info.data(), L"\\", &value, &length), FALSE);
    // The root query must yield exactly one fixed block before the pointer is cast to it.
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDU);
    // MAKELONG puts its second argument in the high word. For version 1.4.2 this gives 0x00010004
    // for the most significant half and 0x00020000 for the least, with the build number zero.
    const DWORD high = MAKELONG(LISTSIFT_VERSION_MINOR, LISTSIFT_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, LISTSIFT_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

struct string_case {
    const char *key;
    std::wstring expected;
};

// Printing only the key keeps parameter names in failure messages instead of the struct's raw
// bytes.
void PrintTo(const string_case &c, std::ostream *out)
{
    *out << c.key;
}

class VersionStrings : public testing::TestWithParam<string_case> {};

TEST_P(VersionStrings, HoldExactly)
{
    const std::vector<char> info = version_info();
    ASSERT_FALSE(info.empty()) << "listsift.exe carries no version resource";
    EXPECT_EQ(string_value(info, GetParam().key), GetParam().expected);
}

// The name generator makes each key the test's name, so keys must be unique and valid in a test
// name.
INSTANTIATE_TEST_SUITE_P(
    Properties, VersionStrings,
    testing::Values(
        string_case{"ProductName", L"listsift"},
        string_case{"ProductVersion", widen(LISTSIFT_VERSION)},
        string_case{"FileVersion", widen(LISTSIFT_VERSION)},
        string_case{"FileDescription", L"listsift: make a cleaned copy of an M3U playlist"},
        string_case{"CompanyName", L"listsift developers"},
        string_case{"LegalCopyright", L"Copyright (c) 2026 listsift developers. MIT License."},
        string_case{"Comments", L"Free software under the MIT License: see LICENSE.txt."},
        string_case{"OriginalFilename", L"listsift.exe"}, string_case{"InternalName", L"listsift"}),
    [](const testing::TestParamInfo<string_case> &info) { return std::string(info.param.key); });

} // namespace

int main(int argc, char **argv)
{
    // This runs first so that gtest's own flags are removed from argv before the program path is
    // read.
    testing::InitGoogleTest(&argc, argv);
    const std::vector<std::string> paths = test_paths(argc, argv, "version_test PROGRAM", 1);
    program = program_path(paths[0]);
    return RUN_ALL_TESTS();
}
