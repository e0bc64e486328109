#pragma once
// The authored sample discs, as their manifest describes them.
#include <string>
#include <vector>

#include "dvd/MiniJson.h"

inline const std::string kSamplesDir = VANTORA_SAMPLES_DIR "/";

inline const TJson& SampleManifest() {
  static const TJson manifest = ReadJsonFile(kSamplesDir + "manifest.json");
  return manifest;
}

inline const TJson& SampleDisc(const std::string& name) {
  for (const TJson& disc : SampleManifest()["discs"].Items)
    if (disc["name"].str() == name) return disc;
  throw std::runtime_error("no sample disc " + name);
}

// A disc's sources as the program takes them: its folder, and its image
// when it has one.
inline std::vector<std::string> SampleSources(const TJson& disc) {
  std::vector<std::string> sources = {kSamplesDir + disc["folder"].str()};
  if (!disc["iso"].IsNull()) sources.push_back(kSamplesDir + disc["iso"].str());
  return sources;
}

// The plug-in folder of this build.
inline const std::string kPluginFolder = VANTORA_BIN_DIR "lib";
