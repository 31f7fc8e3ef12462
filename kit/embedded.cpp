/*
 * Keeps one process-wide list of pointers into the resource tables that registrars hand over,
 * guarded by a mutex; lookups scan it in registration order and return the first entry whose type
 * and name match without regard to ASCII case.
 */
#include "kit/embedded.h"

#include <mutex>

namespace kit {
namespace {

struct Registry {
  std::mutex mu;
  std::vector<const EmbeddedResource*> all;
};

// A function-local static, so the registry exists before any registrar that runs during static
// initialisation first uses it.
Registry& R() {
  static Registry r;
  return r;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

EmbeddedRegistrar::EmbeddedRegistrar(const EmbeddedResource* table, std::size_t count) {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mu);
  // Only pointers into the caller's table are kept, so the table must outlive every lookup.
  for (std::size_t i = 0; i < count; ++i) r.all.push_back(&table[i]);
}

const EmbeddedResource* FindEmbedded(std::string_view type, std::string_view name) {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const EmbeddedResource* e : r.all)
    if (EqualsNoCase(e->type, type) && EqualsNoCase(e->name, name)) return e;
  return nullptr;
}

std::vector<const EmbeddedResource*> AllEmbedded() {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.all;
}

bool SplitResourceRef(std::string_view ref, std::string& type, std::string& name) {
  auto colon = ref.find(':');
  if (colon == std::string_view::npos) return false;
  type.assign(ref.substr(0, colon));
  name.assign(ref.substr(colon + 1));
  return true;
}

}  // namespace kit
