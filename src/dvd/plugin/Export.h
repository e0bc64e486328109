#pragma once
// The plug-in is built with hidden visibility; only its C entry points show.
#define DVDDEC_EXPORT __attribute__((visibility("default")))
