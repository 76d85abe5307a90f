// The per-run folder: made new, private, relative to the handle of the
// folder it goes in (parent.h), and held from the moment it exists.
//
// The handle NtCreateFile returns on making it is the hold: inheritable (the
// program gets a copy, see run_folder_hold.h), with list access only, and
// sharing read and write but not delete. Renaming or deleting a folder
// needs an open of it with DELETE access, which that share mode refuses to
// anyone, whatever their rights, for as long as any copy of the hold is
// open: nobody can move the folder away and put a link at its name while
// the launcher or its program runs. A second handle, opened on the folder
// through the first, adds the unpacked files and folders
// (record_folders.h) and is closed when unpacking ends.
//
// Right after the folder is made the mark is written into it
// (format/run_names.h): the sweep of later starts removes only folders that
// carry it.
#pragma once

// Makes launcher_state.target_directory's folder (in a disk step, on the
// main thread). Stops the launcher with the existing-folder message when
// anything already stands at the name; false when the folder cannot be
// made or filled for another reason.
bool create_run_folder();
