// The unpacked files and their folders, made relative to the descriptors of
// the folders they go in, from the per-run folder down, never through a
// link: every folder is made with mkdirat and opened O_DIRECTORY |
// O_NOFOLLOW, every file made new (O_CREAT | O_EXCL | O_NOFOLLOW). Names
// come judged and with '/' between folders (package/extract.cpp); empty
// components ("a//b") are passed over.
#pragma once

// Makes the record's file with mode (0700 or 0600) and returns it open for
// writing; a later record of the same name replaces the earlier file when
// replace is set, else it is an error (records unpacked side by side have
// no order to replace by). Safe to call from several threads at once: the
// folder kept open between calls is the calling thread's.
int create_record_file(const char* name, unsigned mode, bool replace = true);

// Makes the symbolic link name ('/' between folders) leading to target,
// relative to its folder's descriptor; its folders are made as a file's
// are. A name already taken is an error: links come after every file.
void create_record_link(const char* name, const char* target);

// Closes the folder the calling thread kept open between records.
void close_record_folders();

// The first record is the program: its name and full path are kept.
void remember_program(const char* name);

// Opens the program for running (read-only, closed on exec), by the same
// walk; -1 with errno set when it cannot be.
int open_program();
