// Signals: a model whose arm or light shows open or closed, set by events or the space key.
#pragma once

#include <cstdint>

#include "operation/RREvents.h"
#include "scenery/RRModel.h"

class TRRSignal : public TRRModel, public IRRSignalControl {
 public:
  TRRSignal(TKXNode* parent, int32_t id, TRREntityManager* manager,
            const TRREntityDescription* description);

  // After the modifiers declined: space toggles the state.
  bool HandleKey(IRRRenderView* context, const TRRInputMessage& message) override;
  // Drives the animation towards the state: open to its end, closed back to its start.
  void Animate(bool animationsOn, float elapsedSeconds) override;

  int32_t GetSignalState() const override { return SignalState; }
  // 0 open, 1 closed; other values are taken as closed.
  void SetSignalState(int32_t state) override { SignalState = state == 0 ? 0 : 1; }

  uint8_t SignalState = 0;

 protected:
  void WriteKindProperties(TRREntityDescription& description) const override;
};
