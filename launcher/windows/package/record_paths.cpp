/*
 * Turns the record name a stream parser has just read into the wide paths a record is written by,
 * then creates its file relative to its folder's handle. take_record_name must run first, because
 * the create call reads the relative path and length it fills and names its full path in errors.
 */
#include "launcher/windows/package/record_paths.h"

#include "format/record_names.h"
#include "launcher/windows/base/errors.h"
#include "launcher/windows/base/strings.h"
#include "launcher/windows/system/relative_files.h"

void take_record_name(const onefile::record_stream_parser* parser, record_paths* paths)
{
    // The <= copies one character past the name too, so name ends as the parser's does. Each char
    // is widened by a plain cast, with no code-page conversion.
    for (size_t i = 0; i <= parser->name_length; i++) {
        paths->name[i] = (wchar_t)parser->name[i];
    }
    if (onefile::judge_record_name(paths->name, parser->name_length) != onefile::record_name_taken) {
        fatal_error("Error, unsafe file name in attached data.");
    }
    paths->path_length = normalize_record_path(paths->path, paths->name, parser->name_length);
    // Built from the name as given, not the normalized path, and bounded by path_capacity.
    copy_wide(paths->full_path, launcher_state.target_directory, path_capacity);
    append_wide(paths->full_path, L"\\", path_capacity);
    append_wide(paths->full_path, paths->name, path_capacity);
}

HANDLE create_record_file_under(record_folder_levels* levels, const record_paths& paths, bool replace)
{
    HANDLE folder = levels == NULL ? folder_for_record(paths.path, paths.path_length)
                                   : folder_for_record_in(levels, paths.path, paths.path_length);
    if (folder == NULL) {
        fatal_open_error(paths.full_path);
    }
    // Finds the last component: for a\b\c.txt (length 9) the last backslash is at index 3, so name
    // points at c.txt, 5 characters. A path with no backslash is all name.
    const wchar_t* name = paths.path + paths.path_length;
    while (name > paths.path && name[-1] != L'\\') {
        name--;
    }
    HANDLE file = create_entry_under(folder, name, (size_t)(paths.path + paths.path_length - name), GENERIC_WRITE,
                                     FILE_SHARE_WRITE, replace ? FILE_OVERWRITE_IF : FILE_CREATE,
                                     FILE_NON_DIRECTORY_FILE, FILE_ATTRIBUTE_NORMAL, NULL, NULL);
    if (file == NULL) {
        fatal_open_error(paths.full_path);
    }
    return file;
}
