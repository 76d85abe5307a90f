// Path templates: tokens, case folding, the trailing-backslash rule of path
// tokens, and the two ways of running out of room.
#include "launcher/windows/build_settings.h"
#include "launcher/windows/system/templates.h"

#include "abort_status.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes into one static buffer and checks that the call's success matches expect_ok; a capacity
// below 4096 makes the expander see less room than the buffer has, so overflow cases can be
// tested.
std::wstring expand(const wchar_t* path_template, bool expect_ok = true, uint64_t capacity = 4096)
{
    static wchar_t output[4096];
    EXPECT_EQ(expand_path_template(output, path_template, capacity), expect_ok) << path_template;
    return output;
}

std::wstring pid_text()
{
    return std::to_wstring(GetCurrentProcessId());
}

// GetTempPathW reads TMP first; the tests set it to known folders.
struct TempFolderIs {
    // There is no destructor, so TMP keeps the last value set for every later test in the process.
    explicit TempFolderIs(const wchar_t* path) { SetEnvironmentVariableW(L"TMP", path); }
};

TEST(PathTemplates, TokensMatchIgnoringAsciiCaseOnly)
{
    TempFolderIs temp(L"C:\\Temp\\");
    // Only ASCII case is folded: all three spellings give the temp folder, its trailing backslash
    // trimmed.
    EXPECT_EQ(expand(L"{temp}|{Temp}|{TEMP}"), L"C:\\Temp|C:\\Temp|C:\\Temp");
    expand(L"{ TEMP}", false);
    expand(L"{TEMP }", false);
    expand(L"{}", false);
    expand(L"{NOPE}", false);
    // An unknown name of 1100 letters still fails as a whole rather than matching a known token by
    // its start.
    std::wstring long_name = L"{" + std::wstring(1100, L'A') + L"}";
    expand(long_name.c_str(), false);
}

TEST(PathTemplates, TargetDirectoryHasExactlyOneBackslashAfterTheTempFolder)
{
    TempFolderIs temp(L"C:\\Temp\\");
    std::wstring result = expand(L"{TEMP}\\onefile_{PID}_{TIME}");
    std::wstring prefix = L"C:\\Temp\\onefile_" + pid_text() + L"_";
    ASSERT_EQ(result.substr(0, prefix.size()), prefix);
    std::wstring time = result.substr(prefix.size());
    EXPECT_EQ(time.size(), 18u) << "a present-day FILETIME count has eighteen digits";
    EXPECT_EQ(time.find_first_not_of(L"0123456789"), std::wstring::npos);
}

TEST(PathTemplates, PathTokensTrimTrailingBackslashesOfTheWholeOutput)
{
    TempFolderIs temp(L"C:\\");
    // With TMP "C:\" the token gives "C:\", its backslash is trimmed, and the literal one follows:
    // "C:\x".
    EXPECT_EQ(expand(L"{TEMP}\\x"), L"C:\\x");
    // Only the backslash at the end is trimmed; the two literal ones before the token stay.
    EXPECT_EQ(expand(L"a\\\\{TEMP}"), L"a\\\\C:");
}

TEST(PathTemplates, HomeAndCacheAreTheShellFolders)
{
    wchar_t profile[MAX_PATH];
    wchar_t local[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(NULL, CSIDL_PROFILE, NULL, SHGFP_TYPE_CURRENT, profile), S_OK);
    ASSERT_EQ(SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, local), S_OK);
    EXPECT_EQ(expand(L"{HOME}"), profile);
    EXPECT_EQ(expand(L"{CACHE_DIR}\\x"), std::wstring(local) + L"\\x");
}

TEST(PathTemplates, BuildStringsAndProcessId)
{
    EXPECT_EQ(expand(L"{COMPANY}/{VERSION}"), std::wstring(ONEFILE_COMPANY) + L"/" + ONEFILE_VERSION);
    // An unclosed "{A" is dropped and the next brace starts the token; "{PID" at the end is
    // dropped; a lone "}" is kept as text.
    EXPECT_EQ(expand(L"{A{PID}"), pid_text());
    EXPECT_EQ(expand(L"abc{PID"), L"abc");
    EXPECT_EQ(expand(L"a}b"), L"a}b");
}

TEST(PathTemplates, ProgramBaseDropsOneTrailingExe)
{
    struct Case {
        const wchar_t* argv0;
        const wchar_t* base;
    };
    const Case cases[] = {
        {L"tool.EXE", L"tool"},         {L"tool.exe.exe", L"tool.exe"}, {L"tool", L"tool"},
        {L".exe", L""},                 {L"C:\\dir\\tool.exe", L"C:\\dir\\tool"},
        {L"exe", L"exe"},
    };
    // The checks are non-fatal, so the loop always finishes and argv0 is put back.
    wchar_t* saved = __wargv[0];
    for (const Case& c : cases) {
        __wargv[0] = const_cast<wchar_t*>(c.argv0);
        EXPECT_EQ(expand(L"[{PROGRAM_BASE}]"), std::wstring(L"[") + c.base + L"]") << c.argv0;
        EXPECT_EQ(expand(L"{program}"), c.argv0);
    }
    __wargv[0] = saved;
}

TEST(PathTemplates, LiteralTextThatDoesNotFitReturnsFalse)
{
    // 4095 characters plus the terminating null exactly fill 4096; one more fails, keeping the
    // 4095 that fit.
    std::wstring fits(4095, L'x');
    EXPECT_EQ(expand(fits.c_str()), fits);
    std::wstring too_long(4096, L'y');
    EXPECT_EQ(expand(too_long.c_str(), false), std::wstring(4095, L'y'));
    EXPECT_EQ(expand(L"abcd", false, 4), L"abc");
}

TEST(PathTemplates, TokenTextThatDoesNotFitAborts)
{
    static wchar_t output[8];
    // "abcdefg" leaves room only for the null, so any process id overflows; running out in token
    // text aborts instead of returning false.
    EXPECT_EXIT(expand_path_template(output, L"abcdefg{PID}", 8), ended_by_abort, "");
    EXPECT_EXIT(expand_path_template(output, L"{COMPANY}{COMPANY}", 8), ended_by_abort, "");
}

TEST(PathTemplates, TemporaryFolderThatDoesNotFitAddsNothing)
{
    TempFolderIs temp(L"C:\\A\\Rather\\Long\\Temporary\\Folder\\");
    // A temp folder that does not fit in 10 is left out and the call still succeeds: "ab" + "c".
    EXPECT_EQ(expand(L"ab{TEMP}c", true, 10), L"abc");
}

}  // namespace
