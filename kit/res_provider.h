// Resource providers: where the kit finds its resources by "type:name"
// (types and names matched without regard to case).
#pragma once

#include <string>

#include "kit/render.h"
#include "kit/win_ui.h"

namespace SOUI {

class IResProvider : public IObjRef {
 public:
  // wParam is the module handle (the executable's own resources are the
  // ones built in).
  virtual BOOL Init(WPARAM wParam, LPARAM lParam) = 0;
  virtual BOOL HasResource(const std::string& type, const std::string& name) = 0;
  // Copies the resource's bytes; FALSE when it does not exist.
  virtual BOOL GetRawBuffer(const std::string& type, const std::string& name, std::string& out) = 0;
};

enum BUILTIN_RESTYPE { RES_PE = 0 };

// The resources built into the executable (kit_embed_resources).
class SResProviderPE : public TObjRefImpl<IResProvider> {
 public:
  BOOL Init(WPARAM wParam, LPARAM lParam) override;
  BOOL HasResource(const std::string& type, const std::string& name) override;
  BOOL GetRawBuffer(const std::string& type, const std::string& name, std::string& out) override;
};

BOOL CreateResProvider(BUILTIN_RESTYPE type, IResProvider** out);

}  // namespace SOUI
