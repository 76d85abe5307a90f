// The completion record, ".onefile-complete" at the top of a cache folder
// (format/cache_settings.h): the content's digest and the boot the folder
// was last known good in. Written last into a filled staging folder; a
// folder without it was never published.
#pragma once

#include <stdint.h>

// Whether folder_fd holds a record (a plain file) naming this content;
// *boot its boot identity (0: unknown).
bool read_completion_record(int folder_fd, uint64_t* boot);

// Writes a new record naming this content and boot; false when one is
// there already or it could not be written whole.
bool write_completion_record(int folder_fd, uint64_t boot);

// Rewrites the record with this boot after the files were read back.
// Nothing is flushed: if this is lost, the next start reads them again.
void record_boot(int folder_fd, uint64_t boot);
