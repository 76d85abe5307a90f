/*
 * Opens or creates entries by name under an already open folder handle through NtCreateFile,
 * always opening a reparse point itself rather than its target, and inspects what a handle is open
 * on. is_same_file compares volume serial and file index, so a second open can be checked against
 * an entry already judged through a first; is_plain_folder and is_plain_file check type, reparse
 * flag and link count.
 */
#include "launcher/windows/system/relative_files.h"

#include <winternl.h>

// What NtCreateFile's status block reports for a new entry.
enum : ULONG_PTR { entry_created = 2 };  // FILE_CREATED

HANDLE create_entry_under(HANDLE parent, const wchar_t* name, size_t name_length, ACCESS_MASK access, ULONG share,
                          ULONG disposition, ULONG options, ULONG attributes, void* security, bool* created,
                          bool inheritable)
{
    // Cleared first so it reads false on every failure path.
    if (created != NULL) {
        *created = false;
    }
    // UNICODE_STRING lengths are USHORT byte counts, so 32767 units (65534 bytes) is the most that
    // fits.
    if (name_length == 0 || name_length > 32767) {
        SetLastError(ERROR_INVALID_NAME);
        return NULL;
    }
    UNICODE_STRING object_name;
    object_name.Buffer = (PWSTR)name;
    object_name.Length = object_name.MaximumLength = (USHORT)(name_length * sizeof(wchar_t));
    OBJECT_ATTRIBUTES object;
    // With parent as the root directory, name is looked up inside that open folder only.
    InitializeObjectAttributes(&object, &object_name, OBJ_CASE_INSENSITIVE | (inheritable ? OBJ_INHERIT : 0), parent,
                               security);
    IO_STATUS_BLOCK io;
    io.Information = 0;
    HANDLE handle = NULL;
    // FILE_SYNCHRONOUS_IO_NONALERT needs SYNCHRONIZE access, so it is always added.
    NTSTATUS status = NtCreateFile(&handle, access | SYNCHRONIZE, &object, &io, NULL, attributes, share, disposition,
                                   options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0);
    if (!NT_SUCCESS(status)) {
        // Callers then read the failure through GetLastError as after any Win32 call.
        SetLastError(RtlNtStatusToDosError(status));
        return NULL;
    }
    if (created != NULL) {
        *created = io.Information == entry_created;
    }
    return handle;
}

HANDLE open_entry_relative(HANDLE parent, const wchar_t* name, size_t name_length, ACCESS_MASK access, ULONG share,
                           ULONG options)
{
    return create_entry_under(parent, name, name_length, access, share, FILE_OPEN, options, 0, NULL, NULL);
}

bool read_file_identity(HANDLE handle, file_identity* identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    // The file index is unique only within one volume, hence the serial number alongside it.
    if (!GetFileInformationByHandle(handle, &information)) {
        return false;
    }
    identity->volume = information.dwVolumeSerialNumber;
    identity->index_high = information.nFileIndexHigh;
    identity->index_low = information.nFileIndexLow;
    return true;
}

bool same_file_identity(const file_identity& one, const file_identity& other)
{
    return one.volume == other.volume && one.index_high == other.index_high && one.index_low == other.index_low;
}

bool is_same_file(HANDLE first, HANDLE second)
{
    file_identity one, other;
    return read_file_identity(first, &one) && read_file_identity(second, &other) && same_file_identity(one, other);
}

bool is_plain_folder(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO tag;
    // Read through the handle, so a link opened as itself shows its reparse flag here.
    return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool is_plain_file(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information)
{
    // FILE_TYPE_DISK rules out pipes and consoles; one link rules out a hard link whose other name
    // lies elsewhere.
    const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, information) &&
           (information->dwFileAttributes & not_plain) == 0 && information->nNumberOfLinks == 1;
}
