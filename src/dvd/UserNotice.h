#pragma once
// A message an action wants shown to the user; the front end decides how
// (a message box in the GUI, standard error in the CLI).
#include <string>

enum TNoticeKind { nkNone, nkInformation, nkError };

struct TUserNotice {
  TNoticeKind Kind = nkNone;
  std::string Caption;  // empty: the application title
  std::string Text;

  // True when there is something to show, i.e. the action did not run.
  explicit operator bool() const { return Kind != nkNone; }
};

inline TUserNotice BusyNotice() { return {nkInformation, "", "Please stop converting first."}; }
