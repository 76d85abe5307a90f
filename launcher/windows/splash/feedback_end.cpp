#include "launcher/windows/splash/feedback_end.h"

#include "launcher/windows/base/state.h"
#include "launcher/windows/system/relative_files.h"

enum {
    no_feedback_file = 0,
    feedback_file_made = 1,
    feedback_file_taken = 2,
};

// The identity is written before the state says it is there; whoever moves
// the state from made to taken (the main thread at the end, or an event's
// clean-up on its own thread) is the only one to use it.
static file_identity own_identity;
static volatile LONG own_state;

bool keep_feedback_file_identity(HANDLE file)
{
    if (!read_file_identity(file, &own_identity)) {
        InterlockedExchange(&own_state, no_feedback_file);
        return false;
    }
    InterlockedExchange(&own_state, feedback_file_made);
    return true;
}

// The name is opened without following a link (on Windows a link put there
// opens as itself, whose identity is not the file's) and the file is judged
// and deleted through that one handle: the name is never resolved twice.
// Whatever else stands at the name by now (a file someone made there after
// the program deleted the launcher's, a link) is left alone. Under Wine,
// which follows a Unix symbolic link even so, only a link that leads to the
// launcher's own file passes the check. NTFS file ids carry a sequence
// number, so a file made later at the name never gets the deleted one's id;
// Wine's are inodes, which a later file may get again.
void remove_own_feedback_file()
{
    if (InterlockedCompareExchange(&own_state, feedback_file_taken, feedback_file_made) != feedback_file_made) {
        return;
    }
    HANDLE file = CreateFileW(launcher_state.splash_feedback_path, DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        // The program deleted it, as it should.
        return;
    }
    file_identity found;
    if (read_file_identity(file, &found) && same_file_identity(found, own_identity)) {
        FILE_DISPOSITION_INFO disposition = {TRUE};
        SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(file);
}
