// Video hooks and previews: pictures handed out as bitmaps of the hook
// depth, and edited bitmaps taken back.
#include <stdexcept>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"
#include "engine/FFmpegException.h"
#include "engine/PreviewLock.h"
#include "engine/TaskTables.h"
#include "media/FFLog.h"

extern "C" {
#include <libavutil/time.h>
}

namespace {

// Preview compares the gap between av_gettime readings against this value, so a frame that arrives
// less than 100000 µs after the last one shown gets no preview.
constexpr int64_t kPreviewInterval = 100000;  // microseconds: ten previews a second

}  // namespace

// Both converters always get the same depth. A depth the converter rejects with invalid_argument
// is raised again as FFmpegException, so the engine's single error boundary sees it.
void TCustomFFmpeg::SetHookBitmapBits(int bits) {
  try {
    hookConverter_.SetBitsPixel(bits);
    previewConverter_.SetBitsPixel(bits);
  } catch (const std::invalid_argument& error) {
    throw FFmpegException(error.what());
  }
}

void TCustomFFmpeg::SetPreviewFlags(int flags) {
  TPreviewLockGuard guard;
  previewFlags_ = flags;
  // Dropping the previewer when bit 1 is cleared means that setting bit 1 again builds a fresh one
  // through PreviewerFactory on the next preview.
  if (!(flags & 1)) previewer_.reset();
}

// The result is false only when the frame cannot be made writable or turned into a bitmap. A hook
// that throws is logged and the run goes on with true. Otherwise the result is the opposite of the
// hook's StopHook. The frame must be writable because an edited bitmap is written back into its
// planes.
bool TCustomFFmpeg::RunVideoHook(const std::function<void(THookInfo&)>& hook, AVFrame* frame, int frameNumber) {
  if (av_frame_make_writable(frame) < 0) {
    Log(llError, "hook buf malloc error.");
    return false;
  }
  if (!hookConverter_.PictureToBitmap(*frame, true)) {
    Log(llError, hookConverter_.LastErrorMessage());
    return false;
  }
  THookInfo info;
  info.Bitmap = &hookConverter_.Bitmap();
  info.FrameNumber = frameNumber;
  info.PTS = frame->pts;
  try {
    hook(info);
  } catch (const std::exception& error) {
    Log(llError, std::string("Error occurs VideoHook event: ") + error.what());
    return true;
  }
  // The bitmap goes back into the frame only when the hook sets Update. A failed conversion back
  // is logged, and the frame keeps whatever planes it has.
  if (info.Update) {
    hookConverter_.CopyFromBitmap();
    if (!hookConverter_.BitmapToPicture(*frame)) Log(llError, hookConverter_.LastErrorMessage());
  }
  return !info.StopHook;
}

void TCustomFFmpeg::Preview(AVFrame* frame) {
  if (!previewFlags_) return;
  const int64_t now = av_gettime();
  if (now - lastPreview_ < kPreviewInterval) return;
  lastPreview_ = now;
  int frameNumber = 0;
  // The frame number comes from the first video output stream, and stays 0 when there is no video
  // output.
  for (const auto& ost : outputStreams_) {
    if (ost->Type != AVMEDIA_TYPE_VIDEO) continue;
    frameNumber = static_cast<int>(ost->FrameNumber);
    break;
  }

  // The flags are read again under the guard because SetPreviewFlags changes them under the same
  // guard from another caller.
  TPreviewLockGuard guard;
  const int flags = previewFlags_;
  // Bit 2 with a bound OnPreviewBitmap wins over bit 1. A failure on either path clears only the
  // bit of that path, so later frames stop trying it.
  if ((flags & 2) && OnPreviewBitmap) {
    if (!previewConverter_.PictureToBitmap(*frame, true)) {
      Log(llError, previewConverter_.LastErrorMessage());
      previewFlags_ &= ~2;
      return;
    }
    TPreviewInfo info;
    info.Bitmap = &previewConverter_.Bitmap();
    info.FrameNumber = frameNumber;
    info.PTS = frame->pts;
    OnPreviewBitmap(info);
  } else if (flags & 1) {
    // The previewer is built lazily. With no factory, or a factory that yields nothing, bit 1 is
    // cleared and previews stop.
    if (!previewer_ && PreviewerFactory) previewer_ = PreviewerFactory();
    if (!previewer_) {
      previewFlags_ &= ~1;
      return;
    }
    if (!previewConverter_.PictureToBitmap(*frame, true)) {
      Log(llError, previewConverter_.LastErrorMessage());
      previewFlags_ &= ~1;
      previewer_.reset();
      return;
    }
    if (!previewer_->Show(previewConverter_.Bitmap(), frameNumber, frame->pts)) {
      previewFlags_ &= ~1;
      previewer_.reset();
    }
  }
}
