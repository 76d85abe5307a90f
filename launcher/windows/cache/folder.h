// The cache folder of a package packed with --cache: the launcher's
// sequence consults it at three points and otherwise runs as it always
// does. Without resource 29 every call here does nothing.
//
//   plan_cache_folder     before anything is unpacked: when the published
//                         folder is complete, the child runs from it and
//                         nothing is unpacked (cache_ready); otherwise the
//                         files go into a private staging folder beside it
//                         (cache_fill). Sets target_directory accordingly.
//   publish_cache_folder  after unpacking: writes the completion record and
//                         renames the staging folder into place in one step;
//                         from then on the clean-up leaves the tree alone.
//                         When the rename keeps failing (a scanner has files
//                         open), the program runs from the complete staging
//                         folder, which is published after it ends.
//   finish_cache_folder   after the child: retires the folders nobody holds
//                         (other contents but the one used last, staging
//                         folders of ended starts) and deletes the retired
//                         ones.
//
// Nothing is used before the folders from the template's start down to the
// product folder were checked (access/trust.h), and no folder is run from, moved
// or deleted unless the current user owns it, judged through a handle on
// the folder itself (leftovers.h). An elevated start runs only from a
// folder labelled High or above (no write up), where the volume keeps
// labels: the user's processes that are not elevated cannot have changed
// it.
//
// A start never fails because of the cache: when the cache folder cannot be
// used the files go to the usual per-run folder, or (a damaged folder that a
// running copy still holds, or a folder at its name that is not ours) to the
// staging folder, removed at the end.
#pragma once

enum cache_plan {
    cache_off,
    cache_ready,
    cache_fill,
};

cache_plan plan_cache_folder();
// The handle by which this start holds the cache folder it runs from (the
// published one, or its staging folder), or NULL; still owned here.
void* cache_folder_hold();
void publish_cache_folder();
void finish_cache_folder();
