#pragma once
// Fills the title record from a title's layout and its title set's
// attributes.
#include <dvdread/ifo_types.h>

#include "dvd/TitleRecord.h"
#include "dvd/plugin/TitleLayout.h"

// Program-stream id of the video: MPEG video stream 0.
constexpr int32_t kVideoStreamId = 0xE0;
// Subpicture ids are 0x20 + the subpicture stream number.
constexpr int32_t kSubpictureIdBase = 0x20;

void BuildTitleRecord(const ifo_handle_t& vts, const TTitleLayout& layout, TTitleRecord& record);
