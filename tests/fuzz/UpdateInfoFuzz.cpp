// The update server's "update.info": its lines and the announced version, as the update worker
// reads the answer body.
#include <string>

#include "FuzzSupport.h"
#include "ui/RRUpdateThreads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TRRUpdateInfo info = ParseUpdateInfo(text);
  if (!info.Announced && (info.Version != 0 || !info.FileName.empty() || !info.InfoLink.empty()))
    std::abort();
  // The lines come from the text: none can be longer than it.
  if (info.FileName.size() > size || info.InfoLink.size() > size) std::abort();
  ParseUpdateVersion(text);
  return 0;
}
