// The fatal lines that go to standard error, and their endings. (Lines on
// standard output are checked end to end, where the whole stream is seen.)
#include "launcher/windows/base/errors.h"

#include "abort_status.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

TEST(FatalErrors, SystemErrorLineNamesCodeAndSystemText)
{
    EXPECT_EXIT(fatal_system_error("Error, couldn't launch child", 2), ::testing::ExitedWithCode(2),
                "^Error, couldn.t launch child \\(\\[Error 2\\] File not found\\.\\s*\\)\n$");
}

TEST(FatalErrors, CodesWithTheTopBitSetPrintAsNegative)
{
    EXPECT_EXIT(fatal_system_error("Error, x", 0x80070005u), ::testing::ExitedWithCode(2),
                "^Error, x \\(\\[Error -2147024891\\] ");
}

// Wine starts every program elevated, so CreateProcess never fails with
// ERROR_ELEVATION_REQUIRED (740) there: the line is checked here, and any other
// code keeps the general one.
TEST(FatalErrors, ChildStartNamesMissingAdministratorRights)
{
    EXPECT_EXIT(fatal_child_start_error(740), ::testing::ExitedWithCode(2),
                "^Error, the program needs administrator rights \\(error 740\\): start the package as "
                "administrator\\.\n$");
    EXPECT_EXIT(fatal_child_start_error(ERROR_ACCESS_DENIED), ::testing::ExitedWithCode(2),
                "^Error, couldn.t launch child \\(\\[Error 5\\] ");
}

TEST(FatalErrors, OpenErrorNamesThePath)
{
    EXPECT_EXIT(fatal_open_error(L"C:\\t\\a b.txt"), ::testing::ExitedWithCode(2),
                "^Error, failed to open 'C:\\\\t\\\\a b.txt' for writing.\n$");
}

// CreateProcess refusing the working folder (ERROR_DIRECTORY, say when it
// went after the check): the line names the folder and the system's reason
// (Wine's words for it differ from Windows's).
TEST(FatalErrors, WorkingFolderLaunchErrorNamesTheFolder)
{
    EXPECT_EXIT(fatal_working_folder_launch_error(L"C:\\does\\not\\exist", ERROR_DIRECTORY),
                ::testing::ExitedWithCode(2),
                "^Error, couldn't launch child in the program's working folder 'C:\\\\does\\\\not\\\\exist' "
                "\\(--cwd\\) \\(\\[Error 267\\] \\w.*\\s*\\)\n$");
}

TEST(FatalErrors, TemplateErrorAbortsAfterItsLine)
{
    EXPECT_EXIT(fatal_template_error(L"{HOME}"), ended_by_abort,
                "^Error, couldn't runtime expand spec '\\{HOME\\}'.\n");
}

// An unpacking worker's ending is kept, not shown, and the thread that
// ends the start with it later writes the very line the routine writes.
fatal_ending kept_ending;

void keep_ending(const fatal_ending& ending)
{
    kept_ending = ending;
    ExitThread(0);
}

DWORD WINAPI worker_that_cannot_open(void*)
{
    set_worker_failure(keep_ending);
    fatal_open_error(L"C:\\t\\a b.txt");
}

DWORD WINAPI worker_that_cannot_write(void*)
{
    set_worker_failure(keep_ending);
    fatal_system_error("Error, couldn't unpack file to target path.", 112);
}

void end_after(LPTHREAD_START_ROUTINE worker)
{
    HANDLE thread = CreateThread(NULL, 0, worker, NULL, 0, NULL);
    WaitForSingleObject(thread, INFINITE);
    fputs("worker ended\n", stderr);
    end_with_fatal_ending(kept_ending);
}

TEST(FatalErrors, WorkerEndingIsWrittenOnceByWhoeverEndsWithIt)
{
    EXPECT_EXIT(end_after(worker_that_cannot_open), ::testing::ExitedWithCode(2),
                "^worker ended\nError, failed to open 'C:\\\\t\\\\a b.txt' for writing.\n$");
    EXPECT_EXIT(end_after(worker_that_cannot_write), ::testing::ExitedWithCode(2),
                "^worker ended\nError, couldn.t unpack file to target path. \\(\\[Error 112\\] ");
}

}  // namespace
