#include "kit/res_provider.h"

#include <fstream>
#include <sstream>

#include "kit/embedded.h"

namespace SOUI {

BOOL SResProviderPE::Init(WPARAM, LPARAM) { return TRUE; }

BOOL SResProviderPE::HasResource(const std::string& type, const std::string& name) {
  return kit::FindEmbedded(type, name) != nullptr;
}

BOOL SResProviderPE::GetRawBuffer(const std::string& type, const std::string& name, std::string& out) {
  const kit::EmbeddedResource* e = kit::FindEmbedded(type, name);
  if (!e) return FALSE;
  out.assign(reinterpret_cast<const char*>(e->data), e->size);
  return TRUE;
}

BOOL SResProviderFiles::Init(WPARAM wParam, LPARAM) {
  const char* folder = reinterpret_cast<const char*>(wParam);
  if (!folder) return FALSE;
  std::string dir(folder);
  std::ifstream in(dir + "/resources.idx");
  if (!in) return FALSE;
  entries_.clear();
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    Entry e;
    if (!(ls >> e.type) || e.type[0] == '#') continue;
    if (!(ls >> e.name >> e.path)) continue;
    e.path = dir + "/" + e.path;
    entries_.push_back(e);
  }
  return TRUE;
}

const SResProviderFiles::Entry* SResProviderFiles::Find(const std::string& type, const std::string& name) const {
  for (const Entry& e : entries_)
    if (kit::EqualsNoCase(e.type, type) && kit::EqualsNoCase(e.name, name)) return &e;
  return nullptr;
}

BOOL SResProviderFiles::HasResource(const std::string& type, const std::string& name) {
  return Find(type, name) != nullptr;
}

BOOL SResProviderFiles::GetRawBuffer(const std::string& type, const std::string& name, std::string& out) {
  const Entry* e = Find(type, name);
  if (!e) return FALSE;
  std::ifstream in(e->path, std::ios::binary);
  if (!in) return FALSE;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return TRUE;
}

BOOL CreateResProvider(BUILTIN_RESTYPE type, IResProvider** out) {
  if (!out) return FALSE;
  switch (type) {
    case RES_PE:
      *out = new SResProviderPE();
      return TRUE;
    case RES_FILE:
      *out = new SResProviderFiles();
      return TRUE;
  }
  *out = nullptr;
  return FALSE;
}

}  // namespace SOUI
