#pragma once
// The application state record: folders, the output choices, the player volume,
// the completion actions and the branding texts. One record lives from start
// to exit; every part of the program reads and changes it on the main thread.
#include <chrono>
#include <cstdint>
#include <string>

struct TGlobalVars {
  std::string LastOpenDir;
  std::string OutputFileDir;  // ends with "/" once the user has edited it
  std::string DataDir;        // holds the settings file; ends with "/"

  uint8_t OutputFormatClass = 0;  // 0 video, 1 device, 2 audio
  uint8_t OutputAudioFormat = 0;  // format number within its class
  uint8_t OutputVideoFormat = 0;
  uint8_t OutputDeviceFormat = 0;

  // The chosen preset of each format, named after its settings key.
  int32_t OutputWAVPreset = 0;
  int32_t OutputMP3Preset = 0;
  int32_t OutputWMAPreset = 0;
  int32_t OutputOGGPreset = 0;
  int32_t OutputM4APreset = 0;
  int32_t OutputAACPreset = 0;
  int32_t OutputFLACPreset = 0;
  int32_t OutputMP2Preset = 0;
  int32_t OutputAVIPreset = 0;
  int32_t OutputMP4Preset = 0;
  int32_t OutputFLVPreset = 0;
  int32_t OutputSWFPreset = 0;
  int32_t OutputMPEGPreset = 0;
  int32_t OutputRMPreset = 0;
  int32_t OutputWMVPreset = 0;
  int32_t OutputMOVPreset = 0;
  int32_t Output3GPPreset = 0;
  int32_t OutputiPodPreset = 0;
  int32_t OutputiPhonePreset = 0;
  int32_t OutputAppleTVPreset = 0;
  int32_t OutputPSPPreset = 0;
  int32_t OutputBlackBerryPreset = 0;
  int32_t OutputMobilePhonePreset = 0;
  int32_t OutputiPadPreset = 0;

  int32_t Volume = 100;  // player volume 0..100

  // When the running conversion started; shown in local time. Not persistent.
  std::chrono::system_clock::time_point ConvertStartTime{};

  bool PlayASoundWhenFinished = false;
  bool ShutDownWhenFinished = false;

  // Branding texts, read once at start.
  std::string Version;
  std::string Copyright;
  int32_t Skin = 0;
  std::string ResFolder;
  std::string HelpContectLink;
  std::string HelpHowTosTutorialVideosLink;
  std::string HelpHomePageLink;
  std::string HelpMoreFreeToolsLink;
  std::string HelpCheckForUpdatesLink;
  std::string HelpSupportLink;

  // The application title (branding "Name"): caption of every window and
  // message box and part of the data folder's name.
  std::string Title;
};

// The process's record. Created on first use and kept until the process ends.
TGlobalVars& GlobalVars();
