// Finding the package: the stub's own file (/proc/self/exe), mapped whole,
// read from its end: the attached data's trailer, the index before the
// attached data, the sections before the index (format/linux_package.h).
#pragma once

// Fills the package's part of the launcher record. Missing or damaged
// data ends the stub with the header message, as a Windows package without
// resource 27 does.
void open_package();
