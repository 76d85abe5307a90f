// The one instance of the stub's process-wide record.
#include "launcher/linux/base/state.h"

linux_launcher_record launcher = {};
