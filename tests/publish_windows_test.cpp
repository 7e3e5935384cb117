// The Windows program putting its copy in place: an older copy replaced
// whole and keeping its attributes, a copy with other names written in
// place, a read-only copy refused, and Ctrl-C in the middle of a run
// leaving the older copy. Wine keeps no ACLs, streams or creation times of
// its own on a Linux file system, so ReplaceFileW's keeping of them is not
// shown here.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>

#include "support.h"

namespace {

std::string program;

const std::string older_copy = "#EXTM3U\r\n#EXTINF:1,Older\r\nolder.mp3\r\n";

class PublishWindows : public testing::Test {
  protected:
    temp_folder temp;
    fs::path music = temp.path / "music";
    fs::path copy = music / "copy.m3u";
    fs::path scratch = temp.path / "scratch";

    void SetUp() override
    {
        fs::create_directories(music);
        fs::create_directories(scratch);
        write_bytes(music / "a.mp3", "media");
        write_bytes(music / "party.m3u", "#EXTM3U\n#EXTINF:1,A\na.mp3\n#EXTINF:2,B\nb.mp3\n");
        write_bytes(copy, older_copy);
    }

    running_program start() const
    {
        return start_program(program, {"music\\party.m3u", "copy.m3u"}, temp.path, scratch);
    }

    DWORD attributes() const { return GetFileAttributesW(copy.wstring().c_str()); }
};

const std::string cleaned = "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n";

TEST_F(PublishWindows, AnOlderCopyIsReplacedAndKeepsItsAttributes)
{
    ASSERT_TRUE(SetFileAttributesW(copy.wstring().c_str(),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE) != FALSE);
    const run_result result = finish_program(start(), scratch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Validation complete.\r\n");
    EXPECT_EQ(read_bytes(copy), cleaned);
    EXPECT_EQ(attributes() & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

// The file's identity and its count of names.
BY_HANDLE_FILE_INFORMATION identity_of(const fs::path &file)
{
    BY_HANDLE_FILE_INFORMATION info{};
    HANDLE opened = CreateFileW(file.wstring().c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_NE(opened, INVALID_HANDLE_VALUE) << file;
    EXPECT_NE(GetFileInformationByHandle(opened, &info), FALSE) << file;
    CloseHandle(opened);
    return info;
}

// A copy with other names is written in place: the one file behind them
// all gets the new bytes.
TEST_F(PublishWindows, ACopyWithOtherNamesIsWrittenInPlace)
{
    const fs::path alias = music / "alias.m3u";
    ASSERT_NE(CreateHardLinkW(alias.wstring().c_str(), copy.wstring().c_str(), nullptr), FALSE);
    const BY_HANDLE_FILE_INFORMATION before = identity_of(copy);
    const run_result result = finish_program(start(), scratch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Validation complete.\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_bytes(copy), cleaned);
    EXPECT_EQ(read_bytes(alias), cleaned);
    const BY_HANDLE_FILE_INFORMATION after = identity_of(copy);
    EXPECT_EQ(after.nFileIndexLow, before.nFileIndexLow);
    EXPECT_EQ(after.nFileIndexHigh, before.nFileIndexHigh);
    EXPECT_EQ(after.nNumberOfLinks, 2U);
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

// A copy with no older one simply appears.
TEST_F(PublishWindows, ANewCopyAppears)
{
    fs::remove(copy);
    const run_result result = finish_program(start(), scratch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_bytes(copy), cleaned);
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

TEST_F(PublishWindows, AReadOnlyCopyIsRefused)
{
    ASSERT_TRUE(SetFileAttributesW(copy.wstring().c_str(), FILE_ATTRIBUTE_READONLY) != FALSE);
    const run_result result = finish_program(start(), scratch);
    SetFileAttributesW(copy.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "couldn't open file");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_bytes(copy), older_copy);
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

// Catches the events sent to the console, so that the test lives on.
BOOL WINAPI ignore_event(DWORD /*event*/)
{
    return TRUE;
}

// Ctrl-C goes to every process on the console: the test makes a console of
// its own (the tests run without one) and ignores the event itself. The
// playlist is long enough to keep the run busy until the event comes, once
// its temporary file exists. Ctrl-Break and closing the console reach the
// same handler; Wine 8 refuses to send Ctrl-Break (ERROR_INVALID_HANDLE,
// to the console's group and to a group of the program's own alike), and
// the tests have no console window to close.
TEST_F(PublishWindows, CtrlCLeavesTheOlderCopy)
{
    (void)FreeConsole();
    ASSERT_TRUE(AllocConsole() != FALSE) << GetLastError();
    ASSERT_TRUE(SetConsoleCtrlHandler(ignore_event, TRUE) != FALSE);
    std::string playlist = "#EXTM3U\n";
    for (int n = 0; n < 30000; ++n)
        playlist += "#EXTINF:1,T\nmissing-" + std::to_string(n) + ".mp3\n";
    write_bytes(music / "party.m3u", playlist);
    const running_program process = start();
    while (temporary_files(music).empty() && WaitForSingleObject(process, 1) == WAIT_TIMEOUT) {
    }
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE) << GetLastError();
    const run_result result = finish_program(process, scratch);
    EXPECT_EQ(static_cast<DWORD>(result.status), STATUS_CONTROL_C_EXIT);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_bytes(copy), older_copy);
    EXPECT_EQ(temporary_files(music), std::vector<std::string>{});
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const std::vector<std::string> paths =
        test_paths(argc, argv, "publish_windows_test PROGRAM", 1);
    program = program_path(paths[0]);
    return RUN_ALL_TESTS();
}
