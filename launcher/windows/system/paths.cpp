// Path pieces: see paths.h.
#include "launcher/windows/system/paths.h"

#include "launcher/windows/base/state.h"
#include "launcher/windows/base/strings.h"

#include <string.h>

const wchar_t* join_folder_path(wchar_t* buffer, const wchar_t* folder, const wchar_t* name)
{
    // Each step is bounded by path_capacity units, the size the caller's buffer must have.
    copy_wide(buffer, folder, path_capacity);
    append_wide(buffer, L"\\", path_capacity);
    append_wide(buffer, name, path_capacity);
    return buffer;
}

const wchar_t* split_folder_path(wchar_t* folder, const wchar_t* path)
{
    const wchar_t* last = wcsrchr(path, L'\\');
    // A lone leading backslash, as in "\name", leaves no folder part, so it is refused like a path
    // without one.
    if (last == NULL || last == path) {
        return NULL;
    }
    copy_wide(folder, path, path_capacity);
    // For "C:\a\b.txt", last - path is 4, so the copy is cut to "C:\a".
    folder[last - path] = 0;
    return last;
}

const wchar_t* path_name_part(const wchar_t* path)
{
    const wchar_t* last = wcsrchr(path, L'\\');
    return last != NULL ? last + 1 : path;
}

bool set_long_form_path(wchar_t* buffer, const wchar_t* folder, size_t* length)
{
    const wchar_t* prefix = L"";
    const wchar_t* rest = folder;
    // "\\server\share" becomes "\\?\UNC" plus "\server\share", the first backslash dropped; one
    // starting "\\?" stays as it is.
    if (folder[0] == L'\\' && folder[1] == L'\\') {
        if (folder[2] != L'?') {
            prefix = L"\\\\?\\UNC";
            rest = folder + 1;
        }
    } else if (folder[0] != 0 && folder[1] == L':' && folder[2] == L'\\') {
        prefix = L"\\\\?\\";
    }
    size_t prefix_length = wcslen(prefix);
    size_t rest_length = wcslen(rest);
    // Fails, buffer untouched, when prefix, path and terminating zero together reach path_capacity
    // + 8 units.
    if (prefix_length + rest_length + 1 >= path_capacity + 8) {
        return false;
    }
    memcpy(buffer, prefix, prefix_length * sizeof(wchar_t));
    // The rest is copied with its terminating zero, which *length leaves out.
    memcpy(buffer + prefix_length, rest, (rest_length + 1) * sizeof(wchar_t));
    *length = prefix_length + rest_length;
    return true;
}
