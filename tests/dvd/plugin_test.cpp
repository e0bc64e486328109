// lib/dvddec.so over the authored sample DVDs: the title records against the
// builder's manifest and the stream ids libavformat finds in the VOBs, the
// "opendvd:" reader, the log hook, and broken sources.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "dvd/TitleRecord.h"
#include "dvd/plugin/DvdLog.h"
#include "dvd/plugin/DvdPluginApi.h"

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// On a damaged IFO libdvdread asks calloc for absurd sizes (a negative count
// made unsigned); the C library refuses them and libdvdread gives up on the
// file. The sanitizer would abort there instead, so let it refuse the same way.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// ---------------------------------------------------------------------------
// A small JSON reader for the manifest.

struct TJson {
  // Holds one JSON value. Each accessor below works only on its own alternative; any other
  // alternative makes std::get throw std::bad_variant_access.
  std::variant<std::nullptr_t, bool, double, std::string, std::vector<TJson>, std::map<std::string, TJson>> Value;

  // A missing key returns a shared null value instead of throwing, so callers can use IsNull on
  // optional fields such as "iso". The value itself must still be an object, or std::get throws.
  const TJson& operator[](const std::string& key) const {
    static const TJson missing;
    const auto& object = std::get<std::map<std::string, TJson>>(Value);
    const auto found = object.find(key);
    return found == object.end() ? missing : found->second;
  }
  const std::vector<TJson>& Items() const { return std::get<std::vector<TJson>>(Value); }
  double Number() const { return std::get<double>(Value); }
  // Rounds to the nearest integer, so a manifest number written as 48000.0 still compares equal to
  // an int field.
  int Int() const { return static_cast<int>(std::lround(Number())); }
  const std::string& Text() const { return std::get<std::string>(Value); }
  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(Value); }
};

// Recursive-descent parser over the whole text, with pos_ as its only cursor. It reads what the
// manifest holds and throws on anything else, either std::runtime_error or an exception from a
// standard call it makes.
class TJsonParser {
 public:
  explicit TJsonParser(std::string text) : text_(std::move(text)) {}

  // Only whitespace may follow the value, so truncated or concatenated manifest text is an error
  // rather than a partial result.
  TJson Parse() {
    TJson value = ParseValue();
    Skip();
    if (pos_ != text_.size()) throw std::runtime_error("trailing JSON text");
    return value;
  }

 private:
  void Skip() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  // Skips whitespace, then requires exactly c at the cursor and steps past it.
  void Expect(char c) {
    Skip();
    if (pos_ >= text_.size() || text_[pos_] != c) throw std::runtime_error(std::string("JSON: expected ") + c);
    ++pos_;
  }
  // Skips whitespace but does not consume c, so callers can test the next token and decide whether
  // to step over it.
  bool Peek(char c) {
    Skip();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  std::string ParseString() {
    Expect('"');
    std::string out;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c == '\\') {
        // at() throws if the text ends right after the backslash.
        const char escaped = text_.at(pos_++);
        static const std::map<char, char> kEscapes = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'b', '\b'},
                                                      {'f', '\f'}, {'/', '/'},  {'\\', '\\'}, {'"', '"'}};
        if (escaped == 'u') {
          out += static_cast<char>(std::stoi(text_.substr(pos_, 4), nullptr, 16));  // ASCII only
          pos_ += 4;
          continue;
        }
        // An escape letter not in the table makes map::at throw.
        c = kEscapes.at(escaped);
      }
      out += c;
    }
    Expect('"');
    return out;
  }
  TJson ParseValue() {
    Skip();
    if (Peek('{')) {
      ++pos_;
      std::map<std::string, TJson> object;
      if (!Peek('}')) {
        do {
          std::string key = ParseString();
          Expect(':');
          // A repeated key keeps its last value.
          object[key] = ParseValue();
        } while (Peek(',') && ++pos_);
      }
      Expect('}');
      return {object};
    }
    if (Peek('[')) {
      ++pos_;
      std::vector<TJson> array;
      if (!Peek(']')) {
        do array.push_back(ParseValue());
        while (Peek(',') && ++pos_);
      }
      Expect(']');
      return {array};
    }
    if (Peek('"')) return {ParseString()};
    // Literals match by prefix only. For example "nullx" reads as null and leaves the x for the
    // caller to reject.
    for (const auto& [word, value] : {std::pair<std::string, TJson>{"true", {true}}, {"false", {false}},
                                      {"null", {nullptr}}}) {
      if (text_.compare(pos_, word.size(), word) == 0) {
        pos_ += word.size();
        return value;
      }
    }
    std::size_t used = 0;
    // Reads a number from at most the next 32 characters. stod throws when no number starts at the
    // cursor, and used gives how far to advance.
    const double number = std::stod(text_.substr(pos_, 32), &used);
    pos_ += used;
    return {number};
  }

  std::string text_;
  std::size_t pos_ = 0;
};

// Read and parsed once, on first use, through a function-local static. A missing file throws,
// which fails the calling test.
const TJson& Manifest() {
  static const TJson manifest = [] {
    std::ifstream file(fs::path(VANTORA_SAMPLES_DIR) / "manifest.json");
    if (!file) throw std::runtime_error("no sample manifest in " VANTORA_SAMPLES_DIR);
    std::stringstream text;
    text << file.rdbuf();
    return TJsonParser(text.str()).Parse();
  }();
  return manifest;
}

// Linear search by "name". An unknown name throws rather than returning a null value, so a renamed
// sample fails loudly.
const TJson& SampleDisc(const std::string& name) {
  for (const TJson& disc : Manifest()["discs"].Items())
    if (disc["name"].Text() == name) return disc;
  throw std::runtime_error("no sample disc " + name);
}

// Manifest folder names are relative to the samples directory.
fs::path DiscFolder(const TJson& disc) { return fs::path(VANTORA_SAMPLES_DIR) / disc["folder"].Text(); }

// ---------------------------------------------------------------------------
// The plug-in, loaded the way the program loads it, and its log hook.

struct TPluginLibrary {
  // The handle from dlopen is kept for the rest of the process; this file never closes it.
  void* Handle = nullptr;
  // Each pointer takes the type of the header's declaration through decltype, so a change to a
  // signature in the API header shows up here at compile time.
  decltype(&DVDInitialize) Initialize = nullptr;
  decltype(&DVDEnumTitle) EnumTitle = nullptr;
  decltype(&DVDGetTitle) GetTitle = nullptr;
  decltype(&DVDSetParam) SetParam = nullptr;
  decltype(&DVDGetLibVersion) GetLibVersion = nullptr;
  decltype(&DVDSetLogCallback) SetLogCallback = nullptr;
  decltype(&DVDReaderOpen) ReaderOpen = nullptr;
  decltype(&DVDReaderRead) ReaderRead = nullptr;
  decltype(&DVDReaderSeek) ReaderSeek = nullptr;
  decltype(&DVDReaderClose) ReaderClose = nullptr;
};

template <typename T>
void Resolve(void* handle, const char* name, T& entry) {
  // dlsym gives null for a missing symbol, and that becomes an exception naming the symbol.
  entry = reinterpret_cast<T>(dlsym(handle, name));
  if (!entry) throw std::runtime_error(std::string("dvddec.so lacks ") + name);
}

// Guards logLines in every function here that reads or writes it, since the hook can be called
// while the parallel reader test runs other threads.
std::mutex logLock;
// Every message the plug-in sends to the hook, in order of arrival, with its level. The vector is
// never cleared; tests take a LogMark first and look only at the lines after it.
std::vector<std::pair<int32_t, std::string>> logLines;

// The message is copied into a std::string, so the plug-in's buffer does not need to outlive the
// call.
void CollectLog(int32_t level, const char* message) {
  std::lock_guard<std::mutex> lock(logLock);
  logLines.emplace_back(level, message);
}

// Loads the plug-in once for the whole test binary. Every entry point is resolved before first
// use, so a missing symbol fails at once, and the library is initialised with the log hook
// installed before any test calls into it.
const TPluginLibrary& Plugin() {
  static const TPluginLibrary library = [] {
    TPluginLibrary p;
    // The bin directory and the relative path are joined with no separator added.
    const std::string path = std::string(VANTORA_BIN_DIR) + "lib/dvddec.so";
    // RTLD_NOW binds every symbol at load, so an unresolved dependency fails here rather than in
    // the middle of a test.
    p.Handle = dlopen(path.c_str(), RTLD_NOW);
    if (!p.Handle) throw std::runtime_error(dlerror());
    Resolve(p.Handle, "DVDInitialize", p.Initialize);
    Resolve(p.Handle, "DVDEnumTitle", p.EnumTitle);
    Resolve(p.Handle, "DVDGetTitle", p.GetTitle);
    Resolve(p.Handle, "DVDSetParam", p.SetParam);
    Resolve(p.Handle, "DVDGetLibVersion", p.GetLibVersion);
    Resolve(p.Handle, "DVDSetLogCallback", p.SetLogCallback);
    Resolve(p.Handle, "DVDReaderOpen", p.ReaderOpen);
    Resolve(p.Handle, "DVDReaderRead", p.ReaderRead);
    Resolve(p.Handle, "DVDReaderSeek", p.ReaderSeek);
    Resolve(p.Handle, "DVDReaderClose", p.ReaderClose);
    // A zero return is taken as refusal.
    if (p.Initialize("any vendor string") == 0) throw std::runtime_error("DVDInitialize refused");
    p.SetLogCallback(CollectLog);
    return p;
  }();
  return library;
}

// Copies the lines under the lock, so callers can scan them while the plug-in keeps logging.
std::vector<std::string> LogSince(std::size_t first) {
  std::lock_guard<std::mutex> lock(logLock);
  std::vector<std::string> lines;
  for (std::size_t i = first; i < logLines.size(); ++i) lines.push_back(logLines[i].second);
  return lines;
}

std::size_t LogMark() {
  std::lock_guard<std::mutex> lock(logLock);
  return logLines.size();
}

// Substring match over the lines after first. For example LogHas(mark, "/no/such/dvd") is true if
// any later line names that path.
bool LogHas(std::size_t first, const std::string& part) {
  const std::vector<std::string> lines = LogSince(first);
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// EnumTitle loads a source and returns its title count, and GetTitle then reads titles of the last
// source enumerated. The two must therefore run in this order with no other EnumTitle in between.
// A count of zero or less gives an empty vector.
std::vector<std::optional<TTitleRecord>> Enumerate(const std::string& path, int32_t* count = nullptr) {
  const int32_t titles = Plugin().EnumTitle(path.c_str());
  if (count) *count = titles;
  std::vector<std::optional<TTitleRecord>> records;
  for (int32_t i = 0; i < titles; ++i) {
    TTitleRecord record;
    // Zeroed so that any field the plug-in leaves alone compares as zero instead of whatever the
    // stack held.
    std::memset(&record, 0, sizeof record);
    // A failed GetTitle still fills its slot, with an empty optional, so index t always matches
    // title t + 1.
    if (Plugin().GetTitle(i, &record))
      records.emplace_back(record);
    else
      records.emplace_back();
  }
  return records;
}

// ---------------------------------------------------------------------------
// Reader helpers.

std::string Address(const std::string& path, int title, int from, int to, int audio, int subtitle,
                    int channels = 2, int deinterlace = 0) {
  // Builds the address the reader parses: the path, a bar, then comma-separated name=value fields.
  // For example Address("/d", 1, 2, 4, 0xC0, 0x21) gives
  // "opendvd:/d|Title=1,FromChapter=2,ToChapter=4,AudioID=192,SubtitleID=33,AudioChannels=2,Deinterlace=0".
  return "opendvd:" + path + "|Title=" + std::to_string(title) + ",FromChapter=" + std::to_string(from) +
         ",ToChapter=" + std::to_string(to) + ",AudioID=" + std::to_string(audio) +
         ",SubtitleID=" + std::to_string(subtitle) + ",AudioChannels=" + std::to_string(channels) +
         ",Deinterlace=" + std::to_string(deinterlace);
}

// Lets unique_ptr close a reader through the plug-in when it leaves scope, including when an
// ASSERT returns early.
struct TReaderCloser {
  void operator()(void* reader) const { Plugin().ReaderClose(reader); }
};
using TReader = std::unique_ptr<void, TReaderCloser>;

TReader OpenReader(const std::string& address, TDvdReaderInfo& info, std::string& error) {
  // The error buffer starts empty, so a successful open leaves error as "".
  char text[512] = "";
  // Reset so that values from an earlier open cannot pass for this one's.
  info = {};
  TReader reader(Plugin().ReaderOpen(address.c_str(), &info, text, sizeof text));
  error = text;
  return reader;
}

// Reads chunk by chunk until the reader returns zero or less. A negative return also ends the
// loop, and the EXPECT then reports it. For example, 100000 bytes with a chunk of 65536 come as
// reads of 65536, 34464 and then 0.
std::vector<uint8_t> ReadAll(void* reader, int32_t chunk = 65536) {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> buffer(static_cast<std::size_t>(chunk));
  int32_t got;
  while ((got = Plugin().ReaderRead(reader, buffer.data(), chunk)) > 0)
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
  EXPECT_EQ(got, 0) << "a read failed instead of ending";
  return bytes;
}

// A temporary folder removed with its contents at the end of a test.
class TTempFolder {
 public:
  // The process id in the name keeps test binaries running at once from sharing a folder. Anything
  // left under the same name is removed first.
  explicit TTempFolder(const std::string& name) {
    path_ = fs::temp_directory_path() / ("vantora-dvdplugin-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  // The error_code overload keeps the destructor from throwing.
  ~TTempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// A writable copy of a sample disc folder.
fs::path CopyDisc(const TJson& disc, const fs::path& where) {
  // The copy keeps the sample folder's own name, inside where.
  const fs::path copy = where / disc["folder"].Text();
  fs::copy(DiscFolder(disc), copy, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(copy))
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
  return copy;
}

// ---------------------------------------------------------------------------
// libavformat views of the sample VOBs and of the reader's bytes.

struct TFormatCloser {
  // avformat_close_input takes a pointer to the pointer, so it is given the local copy of the
  // argument.
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using TFormat = std::unique_ptr<AVFormatContext, TFormatCloser>;

TFormat OpenFormat(const std::string& path) {
  AVFormatContext* context = nullptr;
  // When avformat_open_input fails it frees the context itself, so null is returned with nothing
  // left to close.
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  return TFormat(context);
}

// Program-stream ids of every stream met while reading the whole file, in the
// numbering of the title record (MPEG audio 0xC0.., not 0x1C0..).
std::set<int> StreamIds(const fs::path& vob) {
  TFormat format = OpenFormat(vob.string());
  EXPECT_TRUE(format) << vob;
  std::set<int> ids;
  if (!format) return ids;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format.get(), packet) >= 0) av_packet_unref(packet);
  av_packet_free(&packet);
  // The navigation packets' stream (a data stream) is no title stream.
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_DATA) ids.insert(format->streams[i]->id & 0xFF);
  return ids;
}

// Seconds of video in an MPEG program stream, from its frame count.
double VideoSeconds(const fs::path& file) {
  TFormat format = OpenFormat(file.string());
  // avformat_find_stream_info is needed before r_frame_rate can be used. A result of -1 means no
  // usable video.
  if (!format || avformat_find_stream_info(format.get(), nullptr) < 0) return -1;
  const int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return -1;
  const AVRational rate = format->streams[video]->r_frame_rate;
  int64_t frames = 0;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format.get(), packet) >= 0) {
    if (packet->stream_index == video) ++frames;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // Frame count divided by frame rate. For example 2500 frames at 25/1 give 100 seconds, and 3000
  // frames at 30000/1001 give 100.1 seconds.
  return rate.num > 0 ? static_cast<double>(frames) * rate.den / rate.num : -1;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Opening for both input and output keeps the rest of the file, where an output-only stream would
// truncate it.
void Overwrite(const fs::path& path, std::streamoff offset, const std::vector<uint8_t>& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  // An ASSERT in a void helper returns only from the helper; the calling test goes on.
  ASSERT_TRUE(file) << path;
  file.seekp(offset);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---------------------------------------------------------------------------
// Expected record values by the manifest's words.

const std::map<std::string, int32_t> kAudioCodes = {{"ac3", ccAC3}, {"mp2", ccMPA}, {"lpcm", ccLPCM}};
// Maps manifest words to the plug-in's constants. An unknown word makes at() throw, which fails
// the test.
const std::map<std::string, int32_t> kNorms = {{"PAL", nmPAL}, {"NTSC", nmNTSC}};
const std::map<std::string, int32_t> kAspects = {{"4:3", asp4x3}, {"16:9", asp16x9}};
const std::map<std::string, std::string> kLanguageNames = {{"en", "English"}, {"de", "German"}, {"fr", "French"}};

// Seconds allowed between a length from the plug-in and the manifest's value.
constexpr double kLengthTolerance = 0.05;

// Compares one record with its manifest title field by field. Each count is ASSERTed before its
// loop, so the loop never indexes past what the record holds.
void ExpectRecordMatches(const TTitleRecord& record, const TJson& title) {
  EXPECT_NE(record.IsValid, 0);
  EXPECT_NEAR(record.Length, title["length"].Number(), kLengthTolerance);
  EXPECT_EQ(record.VideoType, ccMPEG2);
  // Every title here is expected to have video stream 0xE0.
  EXPECT_EQ(record.VideoID, 0xE0);
  EXPECT_EQ(record.Width, title["width"].Int());
  EXPECT_EQ(record.Height, title["height"].Int());
  EXPECT_EQ(record.Norm, kNorms.at(title["norm"].Text()));
  EXPECT_EQ(record.Aspect, kAspects.at(title["aspect"].Text()));

  const auto& chapters = title["chapters"].Items();
  ASSERT_EQ(record.ChapterCount, static_cast<int32_t>(chapters.size()));
  for (std::size_t c = 0; c < chapters.size(); ++c)
    EXPECT_NEAR(record.ChapterLength[c], chapters[c].Number(), kLengthTolerance) << "chapter " << c + 1;

  const auto& audio = title["audio"].Items();
  ASSERT_EQ(record.AudioCount, static_cast<int32_t>(audio.size()));
  for (std::size_t a = 0; a < audio.size(); ++a) {
    SCOPED_TRACE("audio entry " + std::to_string(a));
    const TAudioEntry& entry = record.Audio[a];
    EXPECT_EQ(entry.Type, kAudioCodes.at(audio[a]["format"].Text()));
    EXPECT_EQ(entry.ID, audio[a]["stream_id"].Int());
    EXPECT_EQ(entry.SampleRate, audio[a]["sample_rate"].Int());
    EXPECT_EQ(entry.Channels, audio[a]["channels"].Int());
    // LangCode may fill all four bytes with no terminator, so strnlen bounds the read.
    EXPECT_EQ(std::string(entry.LangCode, strnlen(entry.LangCode, 4)), audio[a]["language"].Text());
    EXPECT_EQ(std::string(entry.LangName), kLanguageNames.at(audio[a]["language"].Text()));
  }

  const auto& subtitles = title["subtitles"].Items();
  ASSERT_EQ(record.SubtitleCount, static_cast<int32_t>(subtitles.size()));
  for (std::size_t s = 0; s < subtitles.size(); ++s) {
    SCOPED_TRACE("subtitle entry " + std::to_string(s));
    const TSubtitleEntry& entry = record.Subtitle[s];
    EXPECT_EQ(entry.Type, ccSUB);
    EXPECT_EQ(entry.ID, subtitles[s]["stream_id"].Int());
    EXPECT_EQ(std::string(entry.LangCode, strnlen(entry.LangCode, 4)), subtitles[s]["language"].Text());
    EXPECT_EQ(std::string(entry.LangName), kLanguageNames.at(subtitles[s]["language"].Text()));
  }
}

// Every way a user may name a disc: the folder with and without VIDEO_TS and
// a trailing slash, and the ISO image.
std::vector<std::string> SourceForms(const TJson& disc) {
  const std::string folder = DiscFolder(disc).string();
  std::vector<std::string> forms = {folder, folder + "/", folder + "/VIDEO_TS", folder + "/VIDEO_TS/"};
  // A disc with a null "iso" gets only the four folder forms.
  if (!disc["iso"].IsNull()) forms.push_back((fs::path(VANTORA_SAMPLES_DIR) / disc["iso"].Text()).string());
  return forms;
}

// ---------------------------------------------------------------------------
// Title records.

TEST(DvdPluginTitles, RecordsAgreeWithTheAuthoredDiscs) {
  // For every disc, every way of naming it, and every title, the title count must match before any
  // record is looked at.
  for (const TJson& disc : Manifest()["discs"].Items()) {
    const auto& titles = disc["titles"].Items();
    for (const std::string& source : SourceForms(disc)) {
      SCOPED_TRACE(source);
      int32_t count = 0;
      const auto records = Enumerate(source, &count);
      ASSERT_EQ(count, static_cast<int32_t>(titles.size()));
      for (std::size_t t = 0; t < titles.size(); ++t) {
        SCOPED_TRACE("title " + std::to_string(t + 1));
        ASSERT_TRUE(records[t].has_value());
        ExpectRecordMatches(*records[t], titles[t]);
      }
    }
  }
}

TEST(DvdPluginTitles, StreamIdsAreThoseTheProgramStreamCarries) {
  for (const TJson& disc : Manifest()["discs"].Items()) {
    const auto records = Enumerate(DiscFolder(disc).string());
    const auto& titles = disc["titles"].Items();
    ASSERT_EQ(records.size(), titles.size());
    // Each title set's VOB is scanned once, and the result is reused for the set's other titles.
    std::map<int, std::set<int>> idsBySet;
    for (std::size_t t = 0; t < titles.size(); ++t) {
      SCOPED_TRACE(disc["name"].Text() + " title " + std::to_string(t + 1));
      ASSERT_TRUE(records[t].has_value());
      const int set = titles[t]["titleset"].Int();
      if (!idsBySet.count(set)) {
        char vob[32];
        // Name of the title set's first VOB; for example set 1 gives VTS_01_1.VOB. Only that file
        // is scanned.
        std::snprintf(vob, sizeof vob, "VTS_%02d_1.VOB", set);
        idsBySet[set] = StreamIds(DiscFolder(disc) / "VIDEO_TS" / vob);
      }
      // Video, audio and subtitle ids together make the set that is compared with what the demuxer
      // found.
      std::set<int> recorded = {records[t]->VideoID};
      for (int a = 0; a < records[t]->AudioCount; ++a) recorded.insert(records[t]->Audio[a].ID);
      for (int s = 0; s < records[t]->SubtitleCount; ++s) recorded.insert(records[t]->Subtitle[s].ID);
      // Each title of a set lists all of the set's streams, so the sets agree.
      EXPECT_EQ(recorded, idsBySet[set]);
    }
  }
}

TEST(DvdPluginTitles, OutOfRangeIndicesAndUnreadableSourcesGiveNothing) {
  const TJson& disc = SampleDisc("pal_ntsc");
  int32_t count = 0;
  // Loads a valid source so that count is a real title count; the calls below probe just outside
  // it.
  Enumerate(DiscFolder(disc).string(), &count);
  TTitleRecord record{};
  EXPECT_EQ(Plugin().GetTitle(-1, &record), 0);
  // count is one past the last valid index.
  EXPECT_EQ(Plugin().GetTitle(count, &record), 0);
  EXPECT_EQ(Plugin().GetTitle(0, nullptr), 0);

  TTempFolder empty("empty");
  fs::create_directories(empty.Path() / "VIDEO_TS");
  // Empty path, missing path, a folder with no VIDEO_TS, an empty VIDEO_TS, and a device file that
  // is no disc. Each comes right after a valid or failed source, so stale titles would show up.
  for (const std::string& path : {std::string(), std::string("/no/such/dvd"), empty.Path().string(),
                                  (empty.Path() / "VIDEO_TS").string(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    EXPECT_LE(Plugin().EnumTitle(path.c_str()), 0);
    EXPECT_EQ(Plugin().GetTitle(0, &record), 0) << "records of an earlier source must not survive";
  }
  // A null path must fail the same way.
  EXPECT_LE(Plugin().EnumTitle(nullptr), 0);
}

TEST(DvdPluginTitles, VersionAndParameters) {
  EXPECT_GT(Plugin().GetLibVersion(), 0);
  // An unknown parameter name gives 0.
  EXPECT_EQ(Plugin().SetParam("NoSuchParameter", "1"), 0);
}

// ---------------------------------------------------------------------------
// Broken sources.

// Bytes that look like nothing a parser expects; deterministic.
std::vector<uint8_t> Garbage(std::size_t size, uint32_t seed) {
  // seed is a copy, so the same seed always gives the same bytes.
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) {
    // A linear congruential step. The top byte of the state is used because the low bits of such a
    // generator repeat with short periods.
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

struct TCorruption {
  const char* Name;
  // Byte offset in the IFO where the damage starts.
  std::streamoff Offset;
  // Number of bytes overwritten from Offset on.
  std::size_t Size;
  uint8_t Fill;      // 0 means garbage
  bool MustRefuse;   // the title set cannot be taken for a valid one
};

// Where the IFO of title set 1 (and its backup) is damaged.
const TCorruption kCorruptions[] = {
    {"identifier", 0, 12, 'X', true},
    {"management table", 12, 500, 0, false},
    {"title and chain tables", 2048, 6144, 0, false},
    {"chain tables all ones", 2048, 6144, 0xFF, false},
    {"everything after the identifier", 12, 16384, 0, false},
};

// Each corruption gets a fresh copy of the disc, with the IFO and its BUP damaged alike so that no
// intact copy of the table is left. Titles of other sets must read exactly as before, and set 1's
// titles must stay within the record's bounds.
TEST(DvdPluginBroken, DamagedTitleSetInvalidatesOnlyItsTitles) {
  const TJson& disc = SampleDisc("pal_ntsc");
  const auto& titles = disc["titles"].Items();
  // Each garbage case takes the next seed, so the cases differ from each other but every run
  // repeats them.
  uint32_t seed = 1;
  for (const TCorruption& corruption : kCorruptions) {
    SCOPED_TRACE(corruption.Name);
    TTempFolder temp("ifo");
    const fs::path copy = CopyDisc(disc, temp.Path());
    // A Fill of zero selects pseudo-random bytes instead of one repeated value.
    const std::vector<uint8_t> bytes = corruption.Fill ? std::vector<uint8_t>(corruption.Size, corruption.Fill)
                                                       : Garbage(corruption.Size, seed++);
    for (const char* file : {"VTS_01_0.IFO", "VTS_01_0.BUP"}) Overwrite(copy / "VIDEO_TS" / file, corruption.Offset, bytes);

    int32_t count = 0;
    const auto records = Enumerate(copy.string(), &count);
    // The title list comes from VIDEO_TS.IFO, which is left alone, so the count must not change.
    ASSERT_EQ(count, static_cast<int32_t>(titles.size())) << "the video manager is intact";
    for (std::size_t t = 0; t < titles.size(); ++t) {
      SCOPED_TRACE("title " + std::to_string(t + 1));
      if (titles[t]["titleset"].Int() != 1) {
        ASSERT_TRUE(records[t].has_value());
        ExpectRecordMatches(*records[t], titles[t]);
        continue;
      }
      if (corruption.MustRefuse) {
        // A refused title may give either no record or one marked invalid; both pass.
        EXPECT_FALSE(records[t].has_value() && records[t]->IsValid);
      }
      // With no record there is nothing more to check. If one was read, its counts must stay
      // within the fixed array sizes, even from garbage.
      if (!records[t]) continue;
      // Whatever was read stays inside the record's arrays.
      EXPECT_GE(records[t]->AudioCount, 0);
      EXPECT_LE(records[t]->AudioCount, kMaxAudio);
      EXPECT_GE(records[t]->SubtitleCount, 0);
      EXPECT_LE(records[t]->SubtitleCount, kMaxSubtitles);
      EXPECT_GE(records[t]->ChapterCount, 0);
      EXPECT_LE(records[t]->ChapterCount, kMaxChapters);
    }

    // The reader refuses or reads the damaged titles, and still reads the rest.
    for (std::size_t t = 0; t < titles.size(); ++t) {
      TDvdReaderInfo info;
      std::string error;
      // Chapters 1 to 2 of each title, with no audio or subtitle chosen.
      TReader reader = OpenReader(Address(copy.string(), static_cast<int>(t) + 1, 1, 2, 0, 0), info, error);
      if (titles[t]["titleset"].Int() != 1) {
        ASSERT_TRUE(reader) << error;
        EXPECT_FALSE(ReadAll(reader.get()).empty());
      } else if (!reader) {
        EXPECT_FALSE(error.empty());
      } else {
        ReadAll(reader.get());
      }
    }
  }
}

// Fields of a title set IFO that libdvdread takes as they stand, so that
// only the plug-in's own checks stand between them and the arrays they index.
uint32_t Big32(const std::vector<uint8_t>& b, std::size_t at) {
  // Big-endian read, the byte order of DVD IFO files. at() throws if a pointer runs past the data,
  // so damaged offsets cannot read outside the vector.
  return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}
uint16_t Big16(const std::vector<uint8_t>& b, std::size_t at) { return uint16_t(b.at(at) << 8 | b.at(at + 1)); }
// Writes the low bytes of value, most significant first. For example PutBig(b, i, 9, 2) stores
// 0x00 then 0x09.
void PutBig(std::vector<uint8_t>& b, std::size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) b.at(at + i) = uint8_t(value >> (8 * (bytes - 1 - i)));
}

// Offsets inside VTS_xx_0.IFO: the sector pointers of the management table,
// then the first title's first chapter entry and the first program chain.
std::size_t FirstChapterEntry(const std::vector<uint8_t>& ifo) {
  // The sector number at 0xC8 times the 2048-byte sector size gives the table's start. The 32-bit
  // value 8 bytes into the table is added as the entry's offset.
  const std::size_t table = std::size_t(Big32(ifo, 0xC8)) * 2048;
  return table + Big32(ifo, table + 8);
}
std::size_t FirstChain(const std::vector<uint8_t>& ifo) {
  // Same scheme, with the sector number at 0xCC and the offset 12 bytes into the table.
  const std::size_t table = std::size_t(Big32(ifo, 0xCC)) * 2048;
  return table + Big32(ifo, table + 12);
}
std::size_t ChainCell(const std::vector<uint8_t>& ifo, int cell) {
  const std::size_t chain = FirstChain(ifo);
  // The 16-bit value at 0xE8 of the chain is the offset of its cell table. Entries are 24 bytes
  // each, so cell 2 starts 24 bytes after cell 1.
  return chain + Big16(ifo, chain + 0xE8) + 24 * std::size_t(cell - 1);
}

struct TFieldDamage {
  const char* Name;
  // Edits the file's bytes in place; the test applies it to both the IFO and the BUP.
  void (*Apply)(std::vector<uint8_t>& ifo);
  bool TitleReadable;  // the title's record may still be read (and streamed)
};

const TFieldDamage kFieldDamages[] = {
    {"chapter names a missing chain", [](auto& ifo) { PutBig(ifo, FirstChapterEntry(ifo), 9, 2); }, false},
    {"chapter names a missing program", [](auto& ifo) { PutBig(ifo, FirstChapterEntry(ifo) + 2, 50, 2); }, false},
    {"program starts at a missing cell",
     [](auto& ifo) {
       const std::size_t chain = FirstChain(ifo);
       // Writes 200 into byte 1 of the entry found through the chain's 16-bit offset at 0xE6.
       ifo.at(chain + Big16(ifo, chain + 0xE6) + 1) = 200;
     },
     false},
    {"cell ends before it starts", [](auto& ifo) { PutBig(ifo, ChainCell(ifo, 2) + 8, 0xFFFFFF00, 4); }, false},
    {"cell ends far beyond the VOB files", [](auto& ifo) { PutBig(ifo, ChainCell(ifo, 2) + 20, 0xFFFFFF00, 4); },
     true},
};

// Damages references of title 1 in set 1 and requires that only title 1 changes. In the first four
// cases it becomes unreadable and a log message says why. In the last it stays readable, but its
// size must be bounded.
TEST(DvdPluginBroken, DamagedTitleReferencesInvalidateOnlyThatTitle) {
  const TJson& disc = SampleDisc("pal_ntsc");
  const auto& titles = disc["titles"].Items();
  for (const TFieldDamage& damage : kFieldDamages) {
    SCOPED_TRACE(damage.Name);
    TTempFolder temp("fields");
    const fs::path copy = CopyDisc(disc, temp.Path());
    for (const char* file : {"VTS_01_0.IFO", "VTS_01_0.BUP"}) {
      const fs::path path = copy / "VIDEO_TS" / file;
      std::ifstream in(path, std::ios::binary);
      // The extra parentheses make this a variable definition rather than a function declaration.
      std::vector<uint8_t> ifo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      in.close();
      damage.Apply(ifo);
      WriteFile(path, ifo);
    }

    // Marking before enumerating lets LogHas see only this case's messages.
    const std::size_t mark = LogMark();
    const auto records = Enumerate(copy.string());
    ASSERT_EQ(records.size(), titles.size());
    // Title 1 is the damaged one: it must have a record exactly when the case says it stays
    // readable.
    EXPECT_EQ(records[0].has_value(), damage.TitleReadable);
    if (!damage.TitleReadable) {
      EXPECT_TRUE(LogHas(mark, "Title 1: inconsistent IFO data"));
    }
    for (std::size_t t = 1; t < titles.size(); ++t) {
      SCOPED_TRACE("title " + std::to_string(t + 1));
      ASSERT_TRUE(records[t].has_value());
      ExpectRecordMatches(*records[t], titles[t]);
    }

    TDvdReaderInfo info;
    std::string error;
    // Title 1, chapters 1 to 6, audio 0x80 and subtitle 0x20. Since the error cases below give
    // title 1 five chapters, 6 is one past the last.
    TReader reader = OpenReader(Address(copy.string(), 1, 1, 6, 0x80, 0x20), info, error);
    if (!damage.TitleReadable) {
      EXPECT_FALSE(reader);
      EXPECT_NE(error.find("IFO data is inconsistent"), std::string::npos) << error;
      continue;
    }
    // Sectors the IFO claims past the end of the files are left out: the cut
    // cell plus the intact ones stay below twice the file, not 8 TB.
    ASSERT_TRUE(reader) << error;
    EXPECT_TRUE(LogHas(mark, "beyond the end of the VOB files"));
    // A cell end of 0xFFFFFF00 sectors times 2048 bytes would claim about 8.8e12 bytes. Staying
    // under twice the VOB size shows the claim was clamped to the file.
    EXPECT_LT(info.Size, 2 * static_cast<int64_t>(fs::file_size(copy / "VIDEO_TS" / "VTS_01_1.VOB")));
    // Every byte the info promises must actually be readable.
    EXPECT_EQ(static_cast<int64_t>(ReadAll(reader.get()).size()), info.Size);
  }
}

TEST(DvdPluginBroken, DamagedVideoManagerGivesNoTitles) {
  const TJson& disc = SampleDisc("pal_ntsc");
  TTempFolder temp("vmg");
  const fs::path copy = CopyDisc(disc, temp.Path());
  // The first 4096 bytes of both copies of the video manager are overwritten with garbage, so no
  // title list can be read from either.
  for (const char* file : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"}) Overwrite(copy / "VIDEO_TS" / file, 0, Garbage(4096, 7));
  const std::size_t mark = LogMark();
  EXPECT_LE(Plugin().EnumTitle(copy.string().c_str()), 0);
  EXPECT_FALSE(LogSince(mark).empty()) << "the failure is told through the log hook";
  TDvdReaderInfo info;
  std::string error;
  EXPECT_FALSE(OpenReader(Address(copy.string(), 1, 1, 2, 0, 0), info, error));
  // The error must name the video manager as the cause.
  EXPECT_NE(error.find("video manager"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// The log hook.

// Runs body with the process's stdout and stderr sent to a file and returns
// what was written there.
template <typename TBody>
std::string CaptureOutput(TBody body) {
  // Redirects at the level of file descriptors, so output written by the C library from inside the
  // plug-in is caught, not only C++ streams.
  TTempFolder temp("output");
  const fs::path file = temp.Path() / "out.txt";
  // Flushing before keeps earlier buffered text out of the file. Flushing after the body keeps its
  // text from reaching the console once the descriptors are restored.
  std::fflush(stdout);
  std::fflush(stderr);
  // The original descriptors are kept, so dup2 can put them back afterwards.
  const int savedOut = dup(1), savedErr = dup(2);
  FILE* sink = std::fopen(file.c_str(), "w");
  dup2(fileno(sink), 1);
  dup2(fileno(sink), 2);
  body();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  // The sink is closed only after descriptors 1 and 2, its duplicates, have been restored.
  std::fclose(sink);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DvdPluginLog, LibraryMessagesGoToTheHookAndNeverToTheConsole) {
  const TJson& disc = SampleDisc("pal_ntsc");
  TTempFolder empty("console");
  fs::create_directories(empty.Path() / "VIDEO_TS");
  const std::size_t mark = LogMark();
  const std::string printed = CaptureOutput([&] {
    // An image, an empty disc folder, a missing path and a non-disc file each give libdvdread
    // something to report. The reader open below adds the streaming path.
    Plugin().EnumTitle((fs::path(VANTORA_SAMPLES_DIR) / disc["iso"].Text()).c_str());
    Plugin().EnumTitle(empty.Path().c_str());
    Plugin().EnumTitle("/no/such/dvd");
    Plugin().EnumTitle("/dev/null");
    TDvdReaderInfo info;
    std::string error;
    TReader reader = OpenReader(Address(DiscFolder(disc).string(), 1, 1, 1, 0, 0), info, error);
    EXPECT_TRUE(reader) << error;
  });
  // Nothing may reach stdout or stderr.
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(LogHas(mark, "libdvdread: ")) << "libdvdread's own messages arrive through the hook";
  EXPECT_TRUE(LogHas(mark, "/no/such/dvd"));
  {
    // A folder or an image has no device to find: no error for that.
    std::lock_guard<std::mutex> lock(logLock);
    // Locked directly because the levels are needed here, and LogSince returns only the text.
    for (std::size_t i = mark; i < logLines.size(); ++i)
      if (logLines[i].second.find("Couldn't find device name") != std::string::npos) {
        // The message may appear, but not at error level.
        EXPECT_NE(logLines[i].first, dlError);
      }
  }
  // Without libdvdcss, libdvdread says so on every open; the hook gets it as
  // one line.
  void* css = dlopen("libdvdcss.so.2", RTLD_LAZY);
  // When libdvdcss can be loaded that message is not expected, so only the absent case is checked;
  // the probe handle is closed again.
  if (!css) {
    EXPECT_TRUE(LogHas(mark, "Encrypted DVD support unavailable"));
    // Each hook call must carry a single line, with no newline inside.
    for (const std::string& line : LogSince(mark)) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  } else {
    dlclose(css);
  }
}

// ---------------------------------------------------------------------------
// The "opendvd:" reader.

class DvdReader : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so disc_ is ready before folder_, main_ and
  // chapters_ use it.
  const TJson& disc_ = SampleDisc("pal_ntsc");
  const std::string folder_ = DiscFolder(disc_).string();
  // The first manifest title of the sample, used as title 1 throughout these tests.
  const TJson& main_ = disc_["titles"].Items()[0];
  const int chapters_ = static_cast<int>(main_["chapters"].Items().size());

  // Chapters are 1-based and the range is inclusive. For example ChapterSum(2, 4) adds manifest
  // entries 1, 2 and 3.
  double ChapterSum(int from, int to) const {
    double sum = 0;
    for (int c = from; c <= to; ++c) sum += main_["chapters"].Items()[c - 1].Number();
    return sum;
  }
};

TEST_F(DvdReader, ChapterRangeHasTheChaptersDuration) {
  TDvdReaderInfo info;
  std::string error;
  // The explicit ids and Deinterlace -1 must come back in info unchanged.
  TReader reader = OpenReader(Address(folder_, 1, 2, 4, 0xC0, 0x21, 2, -1), info, error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(info.Title, 1);
  EXPECT_EQ(info.FromChapter, 2);
  EXPECT_EQ(info.ToChapter, 4);
  EXPECT_EQ(info.AudioID, 0xC0);
  EXPECT_EQ(info.SubtitleID, 0x21);
  EXPECT_EQ(info.AudioChannels, 2);
  EXPECT_EQ(info.Deinterlace, -1);
  // DurationUs is in microseconds.
  EXPECT_NEAR(info.DurationUs / 1e6, ChapterSum(2, 4), kLengthTolerance);

  const std::vector<uint8_t> bytes = ReadAll(reader.get());
  ASSERT_EQ(static_cast<int64_t>(bytes.size()), info.Size);
  // The reader hands out whole 2048-byte sectors, and each must start with an MPEG pack header.
  ASSERT_EQ(bytes.size() % 2048, 0u);
  for (std::size_t pack = 0; pack < bytes.size(); pack += 2048)
    ASSERT_EQ(std::memcmp(&bytes[pack], "\x00\x00\x01\xBA", 4), 0) << "every sector is a pack, at byte " << pack;

  TTempFolder temp("range");
  WriteFile(temp.Path() / "range.mpg", bytes);
  // The demuxed frame count must agree with the manifest's chapter lengths to within a tenth of a
  // second.
  EXPECT_NEAR(VideoSeconds(temp.Path() / "range.mpg"), ChapterSum(2, 4), 0.1);
}

TEST_F(DvdReader, UntouchedRowReadsThroughTheLastChapter) {
  TDvdReaderInfo whole, explicitRange;
  std::string error;
  // A ToChapter one past the last, chapters_ + 1, reads through the end of the title.
  TReader untouched = OpenReader(Address(folder_, 1, 1, chapters_ + 1, 0x80, 0x20), whole, error);
  ASSERT_TRUE(untouched) << error;
  EXPECT_EQ(whole.ToChapter, chapters_) << "one past the last chapter is clamped";
  EXPECT_NEAR(whole.DurationUs / 1e6, main_["length"].Number(), kLengthTolerance);
  TReader last = OpenReader(Address(folder_, 1, 1, chapters_, 0x80, 0x20), explicitRange, error);
  ASSERT_TRUE(last) << error;
  // Both forms must cover the same sectors.
  EXPECT_EQ(whole.Size, explicitRange.Size);

  const std::vector<uint8_t> bytes = ReadAll(untouched.get());
  EXPECT_EQ(bytes, ReadAll(last.get()));
  TTempFolder temp("whole");
  WriteFile(temp.Path() / "whole.mpg", bytes);
  EXPECT_NEAR(VideoSeconds(temp.Path() / "whole.mpg"), main_["length"].Number(), 0.1);
}

TEST_F(DvdReader, SeekingGivesTheBytesOfASequentialRead) {
  TDvdReaderInfo info;
  std::string error;
  // Audio 0 and subtitle 0 choose no stream.
  TReader reader = OpenReader(Address(folder_, 1, 1, chapters_ + 1, 0, 0), info, error);
  ASSERT_TRUE(reader) << error;
  // Read in 4096-byte chunks; these sequential bytes are the reference for every seek below.
  const std::vector<uint8_t> whole = ReadAll(reader.get(), 4096);
  ASSERT_EQ(static_cast<int64_t>(whole.size()), info.Size);
  // The test uses whence 0x10000 as a size query. After the full read the position is already at
  // the end, so both calls below return the size.
  EXPECT_EQ(Plugin().ReaderSeek(reader.get(), 0, 0x10000), info.Size) << "size query";
  EXPECT_EQ(Plugin().ReaderSeek(reader.get(), 0, SEEK_CUR), info.Size) << "the size query does not move";

  struct TSeek {
    int64_t Offset;
    int32_t Whence;
    int64_t Expected;
  };
  // For example, a size of 1000000 gives a middle of 500777, which is not a multiple of 2048.
  const int64_t middle = info.Size / 2 + 777;  // inside a sector, off any buffer boundary
  const TSeek seeks[] = {
      {middle, SEEK_SET, middle},
      {-1000, SEEK_CUR, middle - 1000},
      {-5000, SEEK_END, info.Size - 5000},
      {3, SEEK_SET, 3},
      {2048 * 600 + 5, SEEK_SET, 2048 * 600 + 5},  // past the first internal block
  };
  for (const TSeek& seek : seeks) {
    SCOPED_TRACE("seek " + std::to_string(seek.Offset) + " whence " + std::to_string(seek.Whence));
    // SEEK_CUR needs a known starting point, so the position is set to middle first.
    if (seek.Whence == SEEK_CUR) Plugin().ReaderSeek(reader.get(), middle, SEEK_SET);
    ASSERT_EQ(Plugin().ReaderSeek(reader.get(), seek.Offset, seek.Whence), seek.Expected);
    std::vector<uint8_t> part(3000);
    const int32_t got = Plugin().ReaderRead(reader.get(), part.data(), static_cast<int32_t>(part.size()));
    // A read near the end returns only what is left, so the expected count is the smaller of 3000
    // and the remaining bytes.
    const int64_t expect = std::min<int64_t>(3000, info.Size - seek.Expected);
    ASSERT_EQ(got, expect);
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + got, whole.begin() + seek.Expected));
  }
  // A negative target position and an unknown whence both return -1.
  EXPECT_EQ(Plugin().ReaderSeek(reader.get(), -1, SEEK_SET), -1);
  EXPECT_EQ(Plugin().ReaderSeek(reader.get(), 0, 7), -1);
  // A seek past the end is allowed and reports the new position. The read there must then give
  // zero bytes.
  EXPECT_EQ(Plugin().ReaderSeek(reader.get(), 10, SEEK_END), info.Size + 10);
  uint8_t byte;
  EXPECT_EQ(Plugin().ReaderRead(reader.get(), &byte, 1), 0) << "past the end reads nothing";
}

TEST_F(DvdReader, ReadsTheSameFromFolderAndImageAndInParallel) {
  const std::string iso = (fs::path(VANTORA_SAMPLES_DIR) / disc_["iso"].Text()).string();
  // Title 3, chapters 1 to 3, audio 0x80 and no subtitle.
  const std::string address = Address(folder_, 3, 1, 3, 0x80, 0);
  TDvdReaderInfo info;
  std::string error;
  TReader reader = OpenReader(address, info, error);
  ASSERT_TRUE(reader) << error;
  const std::vector<uint8_t> expected = ReadAll(reader.get());

  // No prefix, the image, and a folder named with its VIDEO_TS.
  const std::vector<std::string> others = {address.substr(8), Address(iso, 3, 1, 3, 0x80, 0),
                                           Address(folder_ + "/VIDEO_TS/", 3, 1, 3, 0x80, 0)};
  // substr(8) drops the 8-character "opendvd:" prefix. Each of the three address forms is read
  // twice, on six threads at once, each with its own reader and a different chunk size. The
  // results must therefore depend neither on the chunk size nor on other readers.
  std::vector<std::vector<uint8_t>> results(others.size() * 2);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // i is captured by value, so each thread keeps its own index. results is shared, but each
    // thread writes only results[i].
    threads.emplace_back([&, i] {
      TDvdReaderInfo own;
      std::string ownError;
      TReader parallel = OpenReader(others[i % others.size()], own, ownError);
      // A failed open leaves results[i] empty, which the comparison below then reports.
      if (parallel) results[i] = ReadAll(parallel.get(), 10000 + static_cast<int32_t>(i));
    });
  }
  // All threads are joined before results is read.
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], expected) << others[i % others.size()];
}

// Cells 2 and 3 of the main title turned into an interleaved angle block:
// cell 2 is angle 1, cell 3 angle 2. Angle 1's units are found through the
// navigation packs dvdauthor wrote, and angle 2 is left out.
TEST_F(DvdReader, AngleBlockPlaysAngleOneOnly) {
  TTempFolder temp("angles");
  const fs::path copy = CopyDisc(disc_, temp.Path());
  for (const char* file : {"VTS_01_0.IFO", "VTS_01_0.BUP"}) {
    const fs::path path = copy / "VIDEO_TS" / file;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> ifo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // block mode (2 bits), block type (2 bits), seamless, interleaved, ...
    constexpr uint8_t kKeep = 0x0B, kFirstAngle = 0x54, kLastAngle = 0xD4;
    // These are references into ifo, so the edits below change the buffer that is written back.
    uint8_t& second = ifo.at(ChainCell(ifo, 2));
    uint8_t& third = ifo.at(ChainCell(ifo, 3));
    // Keeps the kKeep bits of each cell's first byte and replaces the rest with the angle-block
    // values.
    second = static_cast<uint8_t>((second & kKeep) | kFirstAngle);
    third = static_cast<uint8_t>((third & kKeep) | kLastAngle);
    WriteFile(path, ifo);
  }

  const auto records = Enumerate(copy.string());
  ASSERT_FALSE(records.empty());
  ASSERT_TRUE(records[0].has_value());
  ASSERT_EQ(records[0]->ChapterCount, chapters_);
  // Chapter 2 keeps the length of its cell.
  EXPECT_NEAR(records[0]->ChapterLength[1], ChapterSum(2, 2), kLengthTolerance);
  EXPECT_EQ(records[0]->ChapterLength[2], 0.0) << "chapter 3 holds angle 2 only";

  const std::size_t mark = LogMark();
  TDvdReaderInfo info;
  std::string error;
  // Without an audio choice the reader adds no chapter edges, so the bytes
  // are the sectors alone.
  TReader angles = OpenReader(Address(copy.string(), 1, 1, chapters_ + 1, 0, 0x20), info, error);
  ASSERT_TRUE(angles) << error;
  EXPECT_FALSE(LogHas(mark, "No navigation pack"));
  // The duration drops by chapter 3 only, the part that is left out.
  EXPECT_NEAR(info.DurationUs / 1e6, main_["length"].Number() - ChapterSum(3, 3), kLengthTolerance);

  std::vector<uint8_t> expected;
  // The expected bytes come from the unmodified sample: chapters 1 to 2, then 4 to the last,
  // skipping chapter 3.
  for (const auto& [from, to] : {std::pair{1, 2}, std::pair{4, chapters_}}) {
    TReader part = OpenReader(Address(folder_, 1, from, to, 0, 0x20), info, error);
    ASSERT_TRUE(part) << error;
    const std::vector<uint8_t> bytes = ReadAll(part.get());
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  // A plain == comparison keeps a failure from printing two large byte vectors.
  EXPECT_TRUE(ReadAll(angles.get()) == expected);
}

TEST_F(DvdReader, PathMayHoldABar) {
  TTempFolder temp("bar");
  // A bar comes before the one that starts the fields, so splitting at the first bar would give a
  // wrong path.
  fs::create_directories(temp.Path() / "a|b");
  const fs::path copy = CopyDisc(disc_, temp.Path() / "a|b");
  TDvdReaderInfo info;
  std::string error;
  TReader reader = OpenReader(Address(copy.string(), 2, 1, 2, 0x80, 0x20), info, error);
  ASSERT_TRUE(reader) << error;
  // A ToChapter of 2 comes back as 1, so title 2 of the sample has one chapter.
  EXPECT_EQ(info.ToChapter, 1);
  EXPECT_EQ(static_cast<int64_t>(ReadAll(reader.get()).size()), info.Size);
}

TEST_F(DvdReader, BadAddressesGiveClearErrors) {
  // All seven required fields with valid values. Most cases below change one thing about them.
  const std::string fields = "Title=1,FromChapter=1,ToChapter=2,AudioID=128,SubtitleID=32,AudioChannels=2,Deinterlace=0";
  struct TCase {
    std::string Address;
    std::string Error;  // part of the message
  };
  // The numeric cases rely on the sample disc: four titles, title 1 with five chapters, audio 128
  // on title 1 but not on title 4, and no subtitle 34.
  const TCase cases[] = {
      {"", "no \"|\""},
      {"opendvd:" + folder_, "no \"|\""},
      {"opendvd:|" + fields, "path is empty"},
      {"opendvd:" + folder_ + "|Title=1,FromChapter=1,ToChapter=2,AudioID=128,SubtitleID=32,AudioChannels=2",
       "Deinterlace is missing"},
      {"opendvd:" + folder_ + "|" + fields + ",Angle=2", "unknown field \"Angle\""},
      {"opendvd:" + folder_ + "|" + fields + ",Title=2", "Title given twice"},
      {"opendvd:" + folder_ + "|" + fields + ",", "has no \"=\""},
      {"opendvd:" + folder_ + "|Title=one,FromChapter=1,ToChapter=2,AudioID=128,SubtitleID=32,AudioChannels=2,Deinterlace=0",
       "Title has the value \"one\""},
      {"opendvd:" + folder_ + "|Title=,FromChapter=1,ToChapter=2,AudioID=128,SubtitleID=32,AudioChannels=2,Deinterlace=0",
       "Title has the value \"\""},
      {"opendvd:" + folder_ + "|Title=1,FromChapter=1,ToChapter=2.5,AudioID=128,SubtitleID=32,AudioChannels=2,Deinterlace=0",
       "ToChapter has the value \"2.5\""},
      {"opendvd:" + folder_ + "|Title=1,FromChapter=1,ToChapter=2,AudioID=99999999999,SubtitleID=32,AudioChannels=2,Deinterlace=0",
       "AudioID has the value"},
      {"opendvd:" + folder_ + "|Title= 1,FromChapter=1,ToChapter=2,AudioID=128,SubtitleID=32,AudioChannels=2,Deinterlace=0",
       "Title has the value \" 1\""},
      {Address("/no/such/dvd", 1, 1, 2, 128, 32), "Cannot open the DVD source \"/no/such/dvd\""},
      {Address(folder_, 0, 1, 2, 128, 32), "Title 0 does not exist: the source has 4 title(s)"},
      {Address(folder_, 5, 1, 2, 128, 32), "Title 5 does not exist"},
      {Address(folder_, 1, 0, 2, 128, 32), "FromChapter 0 is out of range"},
      {Address(folder_, 1, 6, 6, 128, 32), "FromChapter 6 is out of range: title 1 has chapters 1 to 5"},
      {Address(folder_, 1, 1, 7, 128, 32), "ToChapter 7 is out of range"},
      {Address(folder_, 1, 3, 2, 128, 32), "ToChapter 2 is out of range: expected 3 to 6"},
      {Address(folder_, 1, 1, 2, 129, 32), "AudioID 129 is not an audio stream of title 1"},
      {Address(folder_, 4, 1, 2, 128, 0), "AudioID 128 is not an audio stream of title 4"},
      {Address(folder_, 1, 1, 2, 128, 34), "SubtitleID 34 is not a subtitle stream"},
      {Address(folder_, 1, 1, 2, 128, 32, 9), "AudioChannels 9 is out of range"},
      {Address(folder_, 1, 1, 2, 128, 32, -1), "AudioChannels -1 is out of range"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Address);
    TDvdReaderInfo info;
    std::string error;
    TReader reader = OpenReader(test.Address, info, error);
    EXPECT_FALSE(reader);
    EXPECT_NE(error.find(test.Error), std::string::npos) << "error: " << error;
  }

  // A short error buffer gets a terminated prefix; no buffer at all is fine.
  char tiny[8];
  // Filling with 'x' shows whether the plug-in terminated the buffer. A length of 7 means a NUL in
  // the last byte, with the first seven bytes written.
  std::memset(tiny, 'x', sizeof tiny);
  EXPECT_EQ(Plugin().ReaderOpen("nothing", nullptr, tiny, sizeof tiny), nullptr);
  EXPECT_EQ(std::strlen(tiny), sizeof tiny - 1);
  // Null arguments must be refused rather than followed. The read, seek and close calls below do
  // the same for a null reader.
  EXPECT_EQ(Plugin().ReaderOpen(nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(Plugin().ReaderRead(nullptr, reinterpret_cast<uint8_t*>(tiny), 1), -1);
  EXPECT_EQ(Plugin().ReaderSeek(nullptr, 0, SEEK_SET), -1);
  Plugin().ReaderClose(nullptr);
}

TEST_F(DvdReader, TruncatedVobEndsTheStreamCleanly) {
  TTempFolder temp("truncated");
  const fs::path copy = CopyDisc(disc_, temp.Path());
  const fs::path vob = copy / "VIDEO_TS" / "VTS_01_1.VOB";
  // The VOB's full size is kept, so the two cuts below can be taken as fractions of it.
  const auto fullSize = fs::file_size(vob);
  const std::string address = Address(copy.string(), 1, 1, chapters_ + 1, 0x80, 0x20);

  // Cut while a reader is open: the missing sectors fail to read.
  {
    TDvdReaderInfo info;
    std::string error;
    TReader reader = OpenReader(address, info, error);
    ASSERT_TRUE(reader) << error;
    // The file is cut after opening, so the reader's sector range still covers the removed part.
    fs::resize_file(vob, fullSize / 3);
    const std::size_t mark = LogMark();
    const std::vector<uint8_t> bytes = ReadAll(reader.get());
    // Fewer bytes than promised, but not none: the sectors before the cut are still read.
    EXPECT_LT(static_cast<int64_t>(bytes.size()), info.Size);
    EXPECT_GT(bytes.size(), 0u);
    EXPECT_TRUE(LogHas(mark, "cannot be read and are skipped"));
  }

  // Cut before opening: the reader keeps to the sectors that are there.
  fs::resize_file(vob, fullSize / 2);
  TDvdReaderInfo info;
  std::string error;
  const std::size_t mark = LogMark();
  TReader reader = OpenReader(address, info, error);
  ASSERT_TRUE(reader) << error;
  EXPECT_TRUE(LogHas(mark, "beyond the end of the VOB files"));
  // The size is worked out from the shortened file, so it must fit within it.
  EXPECT_LE(info.Size, static_cast<int64_t>(fullSize / 2));
  const std::vector<uint8_t> bytes = ReadAll(reader.get());
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), info.Size);
  TTempFolder out("truncated-out");
  WriteFile(out.Path() / "part.mpg", bytes);
  EXPECT_GT(VideoSeconds(out.Path() / "part.mpg"), 0) << "what was read is still a program stream";

  // A title wholly past the cut has nothing to read.
  int last = 0;  // the last title of title set 1
  // Picks the highest title number in set 1 from the manifest.
  for (const TJson& title : disc_["titles"].Items())
    if (title["titleset"].Int() == 1) last = std::max(last, title["title"].Int());
  TReader gone = OpenReader(Address(copy.string(), last, 1, 2, 0x80, 0x20), info, error);
  EXPECT_FALSE(gone);
  // The error must say that the title has nothing left to read.
  EXPECT_NE(error.find("no readable sectors"), std::string::npos) << error;
}

}  // namespace
