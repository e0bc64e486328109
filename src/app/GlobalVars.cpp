/*
 * Holds the one TGlobalVars record, built on first request.
 */
#include "app/GlobalVars.h"

TGlobalVars& GlobalVars() {
  static TGlobalVars vars;
  return vars;
}
