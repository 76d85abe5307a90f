// The user's home folder: $HOME when it is an absolute path, else the home
// of the user's entry in the password database (a static musl build reads
// /etc/passwd), as long as that is absolute. NULL when neither is.
#pragma once

const char* home_folder();
