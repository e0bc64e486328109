// File names on their way to the media libraries and the "unicode:utf8:"
// protocol that serves the address form.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "media/FFLoad.h"
#include "media/FFUtils.h"
#include "media/MediaOpen.h"
#include "media/Protocols.h"
#include "media/UnicodeProtocol.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Byte i is (7i + 3) mod 256: 3, 10, 17 and so on. Because 7 is odd, every byte value, zero
// included, appears once in each run of 256, so data shifted by less than 256 bytes no longer
// compares equal.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

// A result of 1 means the prefix is registered exactly once.
int CountPrefix(const std::string& prefix) {
  auto prefixes = RegisteredAddressPrefixes();
  return static_cast<int>(std::count(prefixes.begin(), prefixes.end(), prefix));
}

}  // namespace

TEST(NameForLibrary, PassesNamesTheLibrariesReadAsTheyStand) {
  const std::vector<std::string> names = {
      "/home/user/Videos/film.ts",
      "/tmp/Видео.ts",
      "relative/Фильм 01.vob",
      "http://example.com/a.ts",
      "udp://239.0.0.1:1234",
      "pipe:1",
      "unicode:utf8:/tmp/Видео.ts",
      "opendvd:/dev/sr0|Title=1,FromChapter=1,ToChapter=2,AudioID=128,SubtitleID=-1,AudioChannels=2,Deinterlace=0",
      "",
  };
  // Valid UTF-8 paths, URLs, pipe names, already prefixed addresses and the empty string all pass
  // unchanged.
  for (const auto& name : names) EXPECT_EQ(NameForLibrary(name), name);
}

TEST(NameForLibrary, CarriesNamesThatAreNotUtf8InTheAddressForm) {
  const std::vector<std::string> names = {
      "/tmp/\xff.ts",           // not a lead byte
      "/tmp/caf\xe9.ts",        // Latin-1
      "/tmp/\xc0\xaf.ts",       // overlong "/"
      "/tmp/\xed\xa0\x80.ts",   // surrogate
      "/tmp/\xf4\x90\x80\x80",  // above U+10FFFF
      "/tmp/\xd0",              // cut short
  };
  for (const auto& name : names) {
    EXPECT_FALSE(IsValidUtf8(name));
    EXPECT_EQ(NameForLibrary(name), kUnicodeAddressPrefix + name);
    // The round trip must give back the exact original bytes.
    EXPECT_EQ(NameFromLibrary(NameForLibrary(name)), name);
  }
  // A valid four-byte sequence counts as valid.
  EXPECT_TRUE(IsValidUtf8("/tmp/\xf0\x9f\x8e\xac Видео.ts"));
}

TEST(NameFromLibrary, DecodesOnlyAddressesThatCarryAName) {
  // A prefix with nothing after it, or another encoding's prefix, is shown as it stands.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"unicode:utf8:/tmp/Видео.ts", "/tmp/Видео.ts"}, {"unicode:utf8:x", "x"},    {"unicode:utf8:", "unicode:utf8:"},
      {"unicode:utf16:/a.ts", "unicode:utf16:/a.ts"},  {"/tmp/a.ts", "/tmp/a.ts"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(NameFromLibrary(text), shown) << text;
}

class UnicodeProtocolTest : public ::testing::Test {
 protected:
  // Called before each test; AddressRegistry shows that repeated calls keep a single entry.
  void SetUp() override { RegisterProtocols(); }

  // Opens through the registry as the opener does.
  int Open(const std::string& path, TAddressOpenMode mode, std::unique_ptr<TAddressStream>& stream) {
    const std::string address = kUnicodeAddressPrefix + path;
    auto protocol = FindAddressProtocol(address);
    // No protocol claims the address, so this uses the library's protocol-not-found error code.
    if (!protocol) return AVERROR_PROTOCOL_NOT_FOUND;
    std::string error;
    return protocol->Open(address, mode, stream, error);
  }

  // Path() is joined to file names without a separator, so it ends with one.
  TTempFolder folder_;
};

TEST_F(UnicodeProtocolTest, WritesTheExactNameAndReadsItBack) {
  const std::string path = folder_.Path() + "Видео.ts";
  const std::string content = Pattern(5000);
  std::unique_ptr<TAddressStream> stream;
  ASSERT_EQ(Open(path, omWrite, stream), 0);
  ASSERT_EQ(stream->Write(reinterpret_cast<const uint8_t*>(content.data()), static_cast<int>(content.size())), 5000);
  EXPECT_EQ(stream->Close(), 0);

  std::vector<std::string> names;
  // Exactly one entry, under the Cyrillic name, so the protocol creates the file under the name it
  // was given after its prefix.
  for (const auto& entry : fs::directory_iterator(folder_.Path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Видео.ts"});
  EXPECT_EQ(ReadText(path), content);

  // Replaces the write stream, which was already closed.
  ASSERT_EQ(Open(path, omRead, stream), 0);
  std::string back;
  uint8_t buffer[1024];
  int count;
  while ((count = stream->Read(buffer, sizeof buffer)) > 0) back.append(reinterpret_cast<char*>(buffer), count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(back, content);
}

TEST_F(UnicodeProtocolTest, SizeQueryLeavesThePosition) {
  const std::string path = folder_.Path() + "Фильм.vob";
  const std::string content = Pattern(1000);
  WriteText(path, content);
  std::unique_ptr<TAddressStream> stream;
  ASSERT_EQ(Open(path, omRead, stream), 0);

  uint8_t buffer[10];
  ASSERT_EQ(stream->Read(buffer, 10), 10);
  // AVSEEK_SIZE reports the size (1000) without moving the position: the next read continues at
  // byte 10.
  EXPECT_EQ(stream->Seek(0, AVSEEK_SIZE), 1000);
  ASSERT_EQ(stream->Read(buffer, 5), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), content.substr(10, 5));
  EXPECT_EQ(stream->Seek(0, SEEK_CUR), 15);
  // Four bytes before the end of 1000 is 996.
  EXPECT_EQ(stream->Seek(-4, SEEK_END), 996);
  EXPECT_EQ(stream->Seek(100, SEEK_SET), 100);
  // A negative target is refused with a negative result.
  EXPECT_LT(stream->Seek(-1, SEEK_SET), 0);
}

TEST_F(UnicodeProtocolTest, OpenModes) {
  struct TCase {
    TAddressOpenMode mode;
    bool existing;
    int result;
    const char* contentAfter;  // nullptr: no file
  };
  // Writing and read-write both empty an existing file and create a missing one; reading a missing
  // file fails with ENOENT and creates nothing.
  const TCase cases[] = {
      {omRead, true, 0, "old"},   {omRead, false, AVERROR(ENOENT), nullptr},
      {omWrite, true, 0, ""},     {omWrite, false, 0, ""},
      {omReadWrite, true, 0, ""}, {omReadWrite, false, 0, ""},
  };
  for (const auto& test : cases) {
    const std::string path = folder_.Path() + "Файл.bin";
    // fs::remove returns false without throwing when there is no file.
    fs::remove(path);
    if (test.existing) WriteText(path, "old");
    std::unique_ptr<TAddressStream> stream;
    EXPECT_EQ(Open(path, test.mode, stream), test.result) << test.mode << " " << test.existing;
    // Closed before the file is checked, so its contents are on disk.
    if (stream) stream->Close();
    EXPECT_EQ(fs::exists(path), test.contentAfter != nullptr);
    if (test.contentAfter) {
      EXPECT_EQ(ReadText(path), test.contentAfter);
    }
  }

  // Read and write on one handle.
  const std::string path = folder_.Path() + "Файл.bin";
  std::unique_ptr<TAddressStream> stream;
  // Reuses the file left by the last case above.
  ASSERT_EQ(Open(path, omReadWrite, stream), 0);
  ASSERT_EQ(stream->Write(reinterpret_cast<const uint8_t*>("abcdef"), 6), 6);
  // Reading after a seek back to 2 gives "cdef", so reads and writes share one position.
  ASSERT_EQ(stream->Seek(2, SEEK_SET), 2);
  uint8_t buffer[4];
  ASSERT_EQ(stream->Read(buffer, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "cdef");
}

TEST_F(UnicodeProtocolTest, MissingFileReadsAsNoSuchFile) {
  std::unique_ptr<TAddressStream> stream;
  const int result = Open(folder_.Path() + "Нет.vob", omRead, stream);
  // -2 is AVERROR(ENOENT), since ENOENT is 2 on POSIX systems; on failure the stream stays null.
  EXPECT_EQ(result, -2);
  EXPECT_EQ(stream, nullptr);
  // The text joins the name and the system error message with ": ".
  EXPECT_EQ(ErrorText("a.vob", result), "a.vob: No such file or directory");
}

TEST(AddressRegistry, RegisteringTwiceKeepsOne) {
  RegisterProtocols();
  auto first = FindAddressProtocol("unicode:utf8:/x");
  ASSERT_NE(first, nullptr);
  RegisterProtocols();
  RegisterUnicodeProtocol();
  EXPECT_EQ(CountPrefix(kUnicodeAddressPrefix), 1);
  // Registering again keeps the same protocol object, so earlier lookups stay valid.
  EXPECT_EQ(FindAddressProtocol("unicode:utf8:/x"), first);
}

TEST(AddressRegistry, LoadingAvformatInstallsTheUnicodeProtocol) {
  // With the protocol removed, the next check shows that loading liAVFormat adds it back exactly
  // once.
  UnregisterAddressProtocol(kUnicodeAddressPrefix);
  ASSERT_EQ(FindAddressProtocol("unicode:utf8:/x"), nullptr);
  ASSERT_TRUE(FFLoader().LoadLibraryItem(liAVFormat)) << FFLoader().LastError();
  EXPECT_EQ(CountPrefix(kUnicodeAddressPrefix), 1);
  RegisterProtocols();  // leaves the registry as the other tests expect it, whatever the outcome
}
