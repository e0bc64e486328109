/*
 * Checks at compile time that NoTimestamp equals AV_NOPTS_VALUE.
 */
#include "engine/TaskOptions.h"

extern "C" {
#include <libavutil/avutil.h>
}

static_assert(NoTimestamp == AV_NOPTS_VALUE, "the records' empty time must be the libraries' own");
