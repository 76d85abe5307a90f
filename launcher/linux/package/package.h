// Finding the package: the stub's own file (/proc/self/exe), mapped whole;
// its section ".onefile.package" found through the section headers, then
// read from the section's end: the attached data's trailer, the index
// before the attached data, the sections before the index
// (format/linux_package.h).
#pragma once

// Fills the package's part of the launcher record. Missing or damaged
// data ends the stub with the header message, as a Windows package without
// resource 27 does; a file whose section headers were stripped, with a
// line that says so.
void open_package();
