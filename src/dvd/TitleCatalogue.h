#pragma once
// The title list as a model the list view binds to: one row per title of the
// loaded source, the ticks that say which titles to convert, the selection,
// and the title report written to the log while loading.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dvd/CatalogueEntry.h"
#include "dvd/UserNotice.h"

// Sub-items of a row, after its caption.
enum TTitleColumn { tcLength, tcChapters, tcFrom, tcTo, tcAudio, tcSubtitle, tcDeinterlace, tcColumnCount };

struct TTitleRow {
  std::string Caption;
  std::vector<std::string> SubItems;  // tcColumnCount texts; none for an invalid title
  bool Ticked = false;
  std::unique_ptr<TCatalogueEntry> Entry;  // none when the title record could not be read
};

constexpr const char* kNoTitlesFound = "No DVD title(s) found. Maybe not a valid DVD.";

class TDvdPlugin;

class TTitleCatalogue {
 public:
  // Reads titles through the given binding (the process-wide one by default).
  explicit TTitleCatalogue(TDvdPlugin* plugin = nullptr);
  TTitleCatalogue(const TTitleCatalogue&) = delete;
  TTitleCatalogue& operator=(const TTitleCatalogue&) = delete;

  // Log window: one line at a time, and clearing its text.
  std::function<void(const std::string& line)> OnLog;
  std::function<void()> OnClearLog;
  // The converting flag of the main window; while it answers true, every
  // action that would change the list or the ticks is refused.
  std::function<bool()> IsConverting;
  // A row became selected (row >= 0, selected) or the selection went away.
  std::function<void(int row, bool selected)> OnSelectItem;
  // Rows, their texts or their ticks changed: the view repaints and the start
  // button follows StartEnabled().
  std::function<void()> OnChange;

  // Loads a drive or DVD folder through the DVD plug-in. A notice tells why
  // nothing changed: busy, no titles, or the plug-in not loaded.
  TUserNotice LoadSource(const std::string& path);
  // The same loading with records at hand, one per title; an empty one
  // stands for a record that could not be read.
  TUserNotice LoadRecords(const std::string& path, const std::vector<std::optional<TTitleRecord>>& records);
  void ClearCatalogue();

  // Ticks every row.
  TUserNotice ChooseWholeDisc();
  // Ticks only the longest valid title, as its Length text shows it; the
  // topmost wins among equally long ones.
  TUserNotice ChooseMainMovie();
  TUserNotice CheckThisTitleOnly();
  TUserNotice CheckAllExceptThisTitle();
  // The user's check box of one row.
  TUserNotice SetTicked(int row, bool ticked);

  // Selects a row, or nothing with -1.
  void Select(int row);
  int Selected() const { return selected_; }
  TCatalogueEntry* SelectedEntry();

  bool StartEnabled() const;
  bool WholeDiscEnabled() const { return wholeDiscEnabled_; }
  bool MainMovieEnabled() const { return mainMovieEnabled_; }

  const std::vector<TTitleRow>& Rows() const { return rows_; }
  // Per-title choices change a row's sub-items.
  void SetSubItem(int row, TTitleColumn column, const std::string& text);

  // The drive or folder of the last successful load, as it was passed.
  const std::string& SourcePath() const { return sourcePath_; }

  // Raised while the program itself fills the list or the per-title
  // controls; the choice handlers do nothing meanwhile.
  int UpdateDepth() const { return updateDepth_; }
  void BeginUpdate() { ++updateDepth_; }
  void EndUpdate() { --updateDepth_; }
  bool Busy() const { return IsConverting && IsConverting(); }

 private:
  using TRecordSource = std::function<bool(int index, TTitleRecord& record)>;
  TUserNotice Load(const std::string& path, int count, const TRecordSource& source);
  void AddTitle(int index, const TRecordSource& source);
  void Log(const std::string& line);
  void Changed();

  TDvdPlugin* plugin_;
  std::vector<TTitleRow> rows_;
  std::string sourcePath_;
  int selected_ = -1;
  int updateDepth_ = 0;
  bool wholeDiscEnabled_ = true;
  bool mainMovieEnabled_ = true;
};
