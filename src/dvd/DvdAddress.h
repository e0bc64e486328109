#pragma once
// The "opendvd:" protocol of the media runtime's address registry: opens a
// source address through the DVD plug-in's reader, so that the engine and the
// player open one title like a media file. The input keeps only the chosen
// audio stream; its properties (MediaInputProperties) tell the exact
// duration, the audio and subpicture stream ids (libavformat's AVStream::id;
// 0 when the address asks for none), the deinterlace flag, the channel count
// and the title's subpicture palette.
#include <memory>
#include <string>

#include "media/MediaOpen.h"

class TDvdPlugin;

class TDvdAddressProtocol : public TAddressProtocol {
 public:
  // Reads through the given binding (the process-wide one by default).
  explicit TDvdAddressProtocol(TDvdPlugin* plugin = nullptr);
  std::string Prefix() const override;
  int Open(const std::string& address, TAddressOpenMode mode, std::unique_ptr<TAddressStream>& stream,
           std::string& error) override;

 private:
  TDvdPlugin* plugin_;
};

// Adds "opendvd:" to the address registry; called once the plug-in is loaded.
// True when added, false when it was there already.
bool RegisterDvdAddressProtocol();
