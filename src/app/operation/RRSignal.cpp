// Signals.
#include "operation/RRSignal.h"

#include "core/RREntityDescription.h"

// Holds a two-value state and lets the model's animation follow it. The state comes from the
// description, the setter or the space key; while animations are on, each Animate call runs the
// controller forward for 0 or backward for 1 until it meets that end of its range.
TRRSignal::TRRSignal(TKXNode* parent, int32_t id, TRREntityManager* manager,
                     const TRREntityDescription* description)
    : TRRModel(RREntityClassName::Signal, parent, id, manager, description) {
  // The signal drives its controller itself from its state.
  HasAnimation = false;
  if (AnimationController) {
    AnimationController->SetEndFrame(20);
    AnimationController->SetSecondsPerFrame(0.02f);
    AnimationController->Looping = false;
  }
  if (description)
    if (const auto* state = description->Find<TRREntityIntegerProperty>("SignalState"))
      SetSignalState(state->Value());
}

bool TRRSignal::HandleKey(IRRRenderView* context, const TRRInputMessage& message) {
  if (TRRModel::HandleKey(context, message)) return true;
  if (message.Message != RRMessage::KeyDown || message.Keys != RRKey::Space) return false;
  // The setter keeps the state at 0 or 1, so the subtraction swaps the two: 1 - 0 = 1, 1 - 1 = 0.
  SignalState = 1 - SignalState;
  return true;
}

void TRRSignal::Animate(bool animationsOn, float elapsedSeconds) {
  TRRModel::Animate(animationsOn, elapsedSeconds);
  if (!animationsOn || !AnimationController) return;
  TKXAnimationController& arm = *AnimationController;
  if (SignalState == 0 && arm.CurrentTime < arm.Duration)
    arm.Advance(elapsedSeconds);
  else if (SignalState == 1 && arm.CurrentTime > 0)
    arm.Advance(-elapsedSeconds);
}

void TRRSignal::WriteKindProperties(TRREntityDescription& description) const {
  description.Add<TRREntityIntegerProperty>("SignalState", SignalState);
}
