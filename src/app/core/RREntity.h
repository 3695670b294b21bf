// Entities: the scene nodes the user places, with their modifier stacks; the placeholder that keeps
// a description of a class this build cannot make.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KXBoundingGeometry.h"
#include "KXNode.h"
#include "core/RREntityClass.h"
#include "core/RRInput.h"

class IRRRenderView;
class TRREntity;
class TRREntityDescription;
class TRREntityManager;

// A tool stacked on an entity that receives its input and per-frame update while active. An
// exclusive modifier deactivates the ones below it. The stack frees its modifiers when it is
// cleared; a modifier freed by its owner first leaves the stack (by then only the base part is
// alive, so a modifier that must hear Deactivate leaves the stack in its own destructor).
class TRREntityModifier {
 public:
  // Remembers the entity; the caller pushes the finished modifier with PushModifier (a push from
  // the base constructor would reach Activate before the derived object exists).
  explicit TRREntityModifier(TRREntity* entity) : Entity(entity) {}
  virtual ~TRREntityModifier();
  TRREntityModifier(const TRREntityModifier&) = delete;
  TRREntityModifier& operator=(const TRREntityModifier&) = delete;

  virtual void Activate() {}
  virtual void Deactivate() {}
  virtual bool IsExclusive() const { return true; }
  virtual bool HandleMessage(IRRRenderView*, const TRRInputMessage&) { return false; }
  virtual bool HandleKey(IRRRenderView*, const TRRInputMessage&) { return false; }
  virtual bool HandleMouse(IRRRenderView*, const TRRInputMessage&, bool /*hit*/) { return false; }
  virtual void Update() {}

  bool Active = false;
  TRREntity* Entity;
};

// Names of the property pages an entity offers (the user interface maps them to its pages).
namespace RRMenuClass {
inline constexpr std::string_view Transformation = "TTransformationMenu";
inline constexpr std::string_view EntityGroup = "TEntityGroupMenu";
}  // namespace RRMenuClass

class TRREntity : public TKXSceneNode {
 public:
  // Builds the node under parent, registers with manager under id (when a manager is given) and
  // reads the common properties of description (may be null). entityClass is the concrete class
  // (null only for placeholders): registration sorts the entity into the manager's kind lists by
  // it.
  TRREntity(const TRREntityClass* entityClass, TKXNode* parent, int32_t id,
            TRREntityManager* manager, const TRREntityDescription* description);
  ~TRREntity() override;

  const TRREntityClass* EntityClass() const { return FEntityClass; }

  // Input offered to the modifier stack from the top down: the first modifier that handles a
  // message ends the walk, and no modifier below an exclusive one is asked.
  virtual bool HandleMessage(IRRRenderView* context, const TRRInputMessage& message);
  virtual bool HandleKey(IRRRenderView* context, const TRRInputMessage& message);
  virtual bool HandleMouse(IRRRenderView* context, const TRRInputMessage& message, bool hit);
  // Called every frame.
  virtual void UpdateDrawingMode(bool /*drawingMode*/) {}
  virtual void Animate(bool /*animationsOn*/, float /*elapsedSeconds*/) {}
  // False with the reason shown to the user when the entity must stay.
  virtual bool CanDelete(std::string& message);
  // The entity's description: its class, "ID", "Name", "Description", "Locked", "Pivot",
  // "Position", "Rotation", "Scale", then one child description per child entity.
  virtual std::unique_ptr<TRREntityDescription> CreateDescription() const;
  // The property page at index; false when there is none.
  virtual bool GetMenuClass(int32_t index, std::string_view& menuClass) const;
  virtual bool IsScalable() const { return true; }
  // Where the entity would snap to while it is moved; found stays false when nowhere.
  virtual bool FindSnap(bool& found, TVector3& position, TQuaternion& rotation);
  // Sent after the user moved or rotated the entity.
  virtual void TransformFinished();
  virtual void AddSelectionMarks();
  virtual void OnSelected();
  virtual void OnDeselected();
  // Whether the entity lies in the selection volume of a rubber band.
  virtual bool IntersectsVolume(const TKXFrustum& volume);
  virtual void ShowSelection();
  virtual void HideSelection();
  // The light and the predefined cameras: never copied, deleted or grouped.
  virtual bool IsSystemEntity() const { return false; }
  // The controller that steers the view while this entity is the active camera.
  virtual TRREntityModifier* CameraController() const { return nullptr; }
  // Tracks renew their contact marks in drawing mode.
  virtual void RefreshDrawingMarks() {}

  void PushModifier(TRREntityModifier* modifier);
  void RemoveModifier(TRREntityModifier* modifier);
  void RemoveAllModifiers();
  int32_t ModifierCount() const { return static_cast<int32_t>(FModifiers.size()); }
  TRREntityModifier* Modifier(int32_t index) const { return FModifiers[index]; }
  void UpdateModifiers();

  // The highest ancestor that is an entity (this one when no ancestor is).
  TRREntity* OutermostEntity();

  // The fields the property pages edit: a change reaches the open pages as a refresh.
  bool IsLocked() const { return FLocked; }
  void SetLocked(bool flag);
  void SetName(const std::string& name);

  TRREntityManager* Manager = nullptr;
  int32_t ID = 0;
  TVector3 Pivot{};
  std::string DescriptionText;
  bool Selected = false;
  // The selection marks shown for the entity; scene objects on its node, freed by HideSelection.
  std::vector<TKXSceneObject*> SelectionMarks;

 protected:
  // Adds the common properties to a description made by a subclass for its own class.
  void WriteCommonProperties(TRREntityDescription& description) const;
  void WriteChildDescriptions(TRREntityDescription& description) const;

 private:
  bool OfferToModifiers(const std::function<bool(TRREntityModifier&)>& offer);

  const TRREntityClass* FEntityClass;
  bool FLocked = false;
  std::vector<TRREntityModifier*> FModifiers;  // bottom first; owned while on the stack
};

// Stands in for a description whose class this build cannot make (a newer file, a class not built
// yet). It keeps the whole description, children included, and writes it back unchanged, so no
// part of the user's file is lost. It has no geometry: it is never drawn or picked.
class TRRPlaceholderEntity : public TRREntity {
 public:
  TRRPlaceholderEntity(TKXNode* parent, int32_t id, TRREntityManager* manager,
                       const TRREntityDescription& description);

  std::unique_ptr<TRREntityDescription> CreateDescription() const override;
  const TRREntityDescription& StoredDescription() const { return *FDescription; }
  // The highest ID named inside the kept description (its own and its children's).
  int32_t HighestStoredID() const;

 private:
  std::unique_ptr<TRREntityDescription> FDescription;
};
