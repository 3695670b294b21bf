// One bare description record: the walk the catalog does first and the full read must agree —
// a record that walks reads, over the same bytes — and what was read is written and reads again.
#include "FuzzSupport.h"
#include "core/RREntityDescription.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes = Fuzz::Bytes(data, size);
  bool scanned = false;
  TRREntityDescription::TRecordSummary summary;
  try {
    summary = TRREntityDescription::ScanRecord(bytes.data(), bytes.size());
    scanned = true;
    if (summary.Size > bytes.size()) std::abort();
  } catch (const std::exception&) {
  }
  TKXMemoryStream source(bytes);
  std::unique_ptr<TRREntityDescription> description;
  try {
    description = TRREntityDescription::ReadFrom(source);
  } catch (const std::exception&) {
    if (scanned) std::abort();
    return 0;
  }
  if (scanned && static_cast<size_t>(source.Position()) != summary.Size) std::abort();
  TKXMemoryStream written;
  description->WriteTo(written);
  written.Seek(0, TKXSeekOrigin::Begin);
  try {
    TRREntityDescription::ReadFrom(written);
  } catch (const std::exception&) {
    std::abort();
  }
  return 0;
}
