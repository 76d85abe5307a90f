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
//   finish_cache_folder   after the child: removes staging and retired
//                         folders whose owner has ended.
//
// A start never fails because of the cache: when the cache folder cannot be
// used the files go to the usual per-run folder, or (a damaged folder that a
// running copy still holds) to the staging folder, removed at the end.
#pragma once

enum cache_plan {
    cache_off,
    cache_ready,
    cache_fill,
};

cache_plan plan_cache_folder();
void publish_cache_folder();
void finish_cache_folder();
