// A named widget id: the name (zero-padded) and its numeric id.
#pragma once

struct SNamedID {
  wchar_t strName[52];
  int nID;
};
