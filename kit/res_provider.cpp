/*
 * Serves resources from the table built into the executable through kit::FindEmbedded;
 * CreateResProvider makes a provider only for RES_PE.
 */
#include "kit/res_provider.h"

#include "kit/embedded.h"

namespace SOUI {

// Needs no setup; both arguments are ignored.
BOOL SResProviderPE::Init(WPARAM, LPARAM) { return TRUE; }

BOOL SResProviderPE::HasResource(const std::string& type, const std::string& name) {
  return kit::FindEmbedded(type, name) != nullptr;
}

BOOL SResProviderPE::GetRawBuffer(const std::string& type, const std::string& name, std::string& out) {
  const kit::EmbeddedResource* e = kit::FindEmbedded(type, name);
  // A missing resource leaves out untouched.
  if (!e) return FALSE;
  out.assign(reinterpret_cast<const char*>(e->data), e->size);
  return TRUE;
}

BOOL CreateResProvider(BUILTIN_RESTYPE type, IResProvider** out) {
  if (!out) return FALSE;
  if (type != RES_PE) {
    *out = nullptr;
    return FALSE;
  }
  *out = new SResProviderPE();
  return TRUE;
}

}  // namespace SOUI
