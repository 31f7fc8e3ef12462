// Resources built into the executable (see kit/cmake/KitEmbed.cmake): each
// generated source registers its table at static initialisation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct EmbeddedResource {
  const char* type;   // as written in resources.idx
  const char* name;
  const unsigned char* data;
  std::size_t size;
};

// Called by the generated sources.
struct EmbeddedRegistrar {
  EmbeddedRegistrar(const EmbeddedResource* table, std::size_t count);
};

// Finds a resource by type and name, without regard to ASCII case. Later
// registrations do not replace earlier ones with the same type and name.
const EmbeddedResource* FindEmbedded(std::string_view type, std::string_view name);
std::vector<const EmbeddedResource*> AllEmbedded();

// Splits "type:name" at its first colon; false when there is none.
bool SplitResourceRef(std::string_view ref, std::string& type, std::string& name);
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace kit
