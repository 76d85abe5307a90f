// Turns the record stream of the attached data into files under the target
// directory; the first record's path becomes the child's.
#pragma once

void extract_files();
