// The channel from the model to the open property pages: entities, tools and the history tell the
// pages to attach, redisplay, show, hide or refresh. The numbers are the pages' message numbers.
#pragma once

#include <cstdint>

class TRREntity;

namespace RRPageMessage {
// The page stores the entity and fills its controls.
inline constexpr uint32_t Attach = 0x402;
// The display units changed: rewrite unit labels and values.
inline constexpr uint32_t UnitsChanged = 0x403;
// The page is shown: start periodic refreshing, refresh.
inline constexpr uint32_t Show = 0x404;
// The page is hidden: stop timers, end its tool.
inline constexpr uint32_t Hide = 0x405;
// The catenary linking tool made a link in connect mode: keep the link button pressed.
inline constexpr uint32_t PressConnect = 0x406;
// The catenary linking tool is done: release the link button.
inline constexpr uint32_t ReleaseConnect = 0x407;
// The light's preset changed.
inline constexpr uint32_t LightPresetChanged = 0x408;
// The camera's carrier was chosen.
inline constexpr uint32_t CarrierChosen = 0x409;
// The entity may have changed (undo, redo, a field set by the model): refresh.
inline constexpr uint32_t Refresh = 0x40A;
}  // namespace RRPageMessage

// The open property pages (the entity menu implements it; tests listen through it).
class IRRPropertyPages {
 public:
  virtual ~IRRPropertyPages() = default;
  // Sends message synchronously to every open page in page order; entity is the page's entity
  // for Attach, else null.
  virtual void Broadcast(uint32_t message, TRREntity* entity) = 0;
};
