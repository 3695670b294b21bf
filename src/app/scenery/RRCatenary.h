// Catenary masts: a model whose wire stretches to the mast it is linked to, the tool that links
// masts by clicking them in the view, and the undoable unlinking of a mast.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/RRCommand.h"
#include "core/RRPropertyPages.h"
#include "scenery/RRModel.h"

namespace RRMenuClass {
inline constexpr std::string_view Catenary = "TCatenaryMenu";
}  // namespace RRMenuClass

// What the linking tool tells the catenary page, through the manager's property pages.
namespace RRCatenaryMessage {
// A link was made in connect mode and the next mast is selected: keep the link button pressed.
inline constexpr uint32_t PressButton = RRPageMessage::PressConnect;
// The click is dealt with: release the link button.
inline constexpr uint32_t ReleaseButton = RRPageMessage::ReleaseConnect;
}  // namespace RRCatenaryMessage

namespace RRCatenaryNode {
inline constexpr const char* Mast = "Mast";
inline constexpr const char* Wire = "Kabel";
}  // namespace RRCatenaryNode

class TRRCatenary : public TRRModel, public IRRCatenaryLink {
 public:
  // A loaded model without a "Mast" or "Kabel" node, or with a wire of no height, raises
  // EKXException. A model that could not be loaded at all leaves the mast without nodes, as any
  // model entity stays without its look; it keeps its link for saving.
  TRRCatenary(TKXNode* parent, int32_t id, TRREntityManager* manager,
              const TRREntityDescription* description);

  // Runs whatever the animation switch: the wire follows the masts every frame.
  void Animate(bool animationsOn, float elapsedSeconds) override;
  bool GetMenuClass(int32_t index, std::string_view& menuClass) const override;
  // Only the mast is marked and only the mast counts for a rubber band: the wire may reach far
  // across the layout.
  void AddSelectionMarks() override;
  bool IntersectsVolume(const TKXFrustum& volume) override;

  int32_t LinkedID() const override { return ConnectionID; }
  // A null entity, or one that is not a mast, unlinks.
  void LinkTo(TRREntity* mast) override;

  // The mast ConnectionID names, while it exists and is a mast.
  TRRCatenary* LinkedMast() const;
  // Unlinks, then links to mast (null: stays unlinked) and lays the wire.
  void SetLink(TRRCatenary* mast);
  void Unlink();
  // Stretches and turns the wire so that it ends at the linked mast's wire point.
  void LayOutWire();

  TKXSceneNode* MastNode = nullptr;
  TKXSceneNode* WireNode = nullptr;  // hidden while the mast is not linked
  TVector3 WireAxis{0, 1, 0};        // the direction the wire model extends at rest
  float WireLength = 0;              // the wire model's height, node space
  int32_t ConnectionID = 0;          // ID of the linked mast, 0 = not linked
  // World placements of both masts when the wire was last laid.
  TRRTransformState OwnPose;
  TRRTransformState OtherPose;
  bool NeedsLayout = false;

  // The page's "Verbindungsmodus" switch, handed to each linking tool it creates: after each
  // link the next mast is selected to link on from there. Process-wide, off at start, not saved.
  static inline bool ConnectMode = false;

 protected:
  // "ConnectionID" while linked to a mast that exists.
  void WriteKindProperties(TRREntityDescription& description) const override;
};

// The tool that links a mast by clicking another one in the view. Exclusive: the transformation
// tool below it rests while it is on.
class TRRCatenaryModifier : public TRREntityModifier {
 public:
  // Pushes a new tool onto the mast (the mast's stack owns it). The manager's property pages
  // hear RRCatenaryMessage values.
  static TRRCatenaryModifier* Create(TRRCatenary& mast, bool connectMode);

  // Takes every left press and double click, links or not, and lets all other mouse input pass.
  // A link made in connect mode selects the other mast, which frees this tool; the page then
  // hears PressButton and gives the selected mast a tool of its own.
  bool HandleMouse(IRRRenderView* context, const TRRInputMessage& message, bool hit) override;

  bool ConnectMode;  // as TRRCatenary::ConnectMode was when the tool was made

 private:
  TRRCatenaryModifier(TRRCatenary& mast, bool connectMode);
};

// The page's unlink button: unlinks the mast and every mast linked to it, as one history entry
// (recorded with the manager's host; a mast without manager is only unlinked).
void UnlinkMastAndIncoming(TRRCatenary& mast);
