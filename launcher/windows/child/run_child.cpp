#include "launcher/windows/child/run_child.h"

#include "launcher/windows/child/command_line.h"
#include "launcher/windows/child/program_check.h"
#include "launcher/windows/child/entry.h"
#include "launcher/windows/base/errors.h"
#include "launcher/windows/process_tree/process_tree.h"
#include "launcher/windows/splash/window.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/base/strings.h"
#include "launcher/windows/sweep/sweep.h"
#include "launcher/windows/system/own_path.h"
#include "launcher/windows/run_end/disk_step.h"
#include "launcher/windows/run_end/run_end.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

enum {
    variable_name_capacity = 40,
    pid_text_capacity = 128,
    splash_poll_ms = 50,
};

DWORD child_creation_flags;
void (*after_child_started)();

void set_child_environment_variable(const char* name, const wchar_t* value)
{
    wchar_t wide_name[variable_name_capacity];
    wide_name[0] = 0;
    append_narrow(wide_name, name, variable_name_capacity);
    SetEnvironmentVariableW(wide_name, value);
}

uint32_t run_child()
{
    char pid_narrow[pid_text_capacity];
    wchar_t pid_wide[pid_text_capacity];
    snprintf(pid_narrow, sizeof pid_narrow, "%ld", (long)GetCurrentProcessId());
    pid_wide[0] = 0;
    append_narrow(pid_wide, pid_narrow, pid_text_capacity);
    set_child_environment_variable("VORLIX_ONEFILE_PARENT", pid_wide);
    set_child_environment_variable("VORLIX_ONEFILE_BINARY", own_executable_path());

    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

    load_program_entry();
    wchar_t* command_line = build_child_command_line();
    // After the launcher's own variables, which the block takes in.
    wchar_t* environment = program_environment();
    const wchar_t* working_folder = program_working_folder();

    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);
    // The child and all it starts run in one job (process_tree/).
    make_process_tree();
    // A disk step: once a console event has begun removing the tree, the
    // child is never created from what is left of it. It is created
    // suspended: whether it runs is decided below, with nothing else in
    // the decision.
    // Only the file that was unpacked is started (program_check.h).
    begin_disk_step();
    HANDLE program = check_program_before_start();
    DWORD environment_flag = environment != NULL ? CREATE_UNICODE_ENVIRONMENT : 0;
    if (!CreateProcessW(launcher_state.child_executable_path, command_line, NULL, NULL, TRUE,
                        NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED | child_creation_flags | environment_flag,
                        environment, working_folder, &startup, &process)) {
        DWORD error = GetLastError();
        // The folder was checked above, but may have gone since, or be one
        // CreateProcess refuses as a current folder: the line says which.
        if (error == ERROR_DIRECTORY && working_folder != NULL) {
            fatal_working_folder_launch_error(working_folder, error);
        }
        fatal_child_start_error(error);
    }
    if (program != INVALID_HANDLE_VALUE) {
        CloseHandle(program);
    }
    end_disk_step();
    add_to_process_tree(process.hProcess);
    // Start or cancel, as one decision under the lock an event's clean-up
    // takes first: it either finds no child, and then this one never runs,
    // or finds it published and running, and ends it with the tree.
    lock_child_process();
    if (!child_may_start()) {
        unlock_child_process();
        TerminateProcess(process.hProcess, STATUS_CONTROL_C_EXIT);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        end_interrupted_run();
    }
    launcher_state.child_process = process.hProcess;
    ResumeThread(process.hThread);
    unlock_child_process();
    CloseHandle(process.hThread);
    if (after_child_started != NULL) {
        after_child_started();
    }
    // Beside the child, never before it.
    start_sweep();

    DWORD timeout = splash_poll_ms;
    DWORD exit_status = 0;
    for (;;) {
        DWORD waited = WaitForSingleObject(launcher_state.child_process, timeout);
        if (!GetExitCodeProcess(launcher_state.child_process, &exit_status)) {
            exit_status = 1;
            break;
        }
        // A child that ended with 259 (STILL_ACTIVE) reads like a running
        // one; the signalled handle tells them apart.
        if (exit_status != STILL_ACTIVE || waited == WAIT_OBJECT_0) {
            break;
        }
        if (waited == WAIT_FAILED) {
            Sleep(splash_poll_ms);
        }
        check_splash_feedback();
        if (!launcher_state.splash_active) {
            timeout = INFINITE;
        }
    }

    lock_child_process();
    CloseHandle(launcher_state.child_process);
    launcher_state.child_process = NULL;
    unlock_child_process();
    // An event that came first has the run: the launcher ends with its
    // status, not the child's.
    if (!claim_ordinary_end()) {
        end_interrupted_run();
    }
    return exit_status;
}
