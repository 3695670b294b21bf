// Cameras: the camera object on a scene node with its view, projection and frustum, and the
// null camera that sees everything through identity matrices.
#pragma once

#include "KXBoundingGeometry.h"
#include "KXMath.h"
#include "KXNode.h"

// Sees everything through identity matrices.
class TKXNullCamera : public TKXSceneCamera {
 public:
  TKXNullCamera() : TKXSceneCamera(nullptr) {}
  const TMatrix* GetView() override { return &FIdentity; }
  const TMatrix* GetProjection() override { return &FIdentity; }
  const TMatrix* GetViewProjection() override { return &FIdentity; }
  bool IsBoxVisible(const TKXBoundingBox&) override { return true; }

 private:
  TMatrix FIdentity = IdentityMatrix();
};

// A camera object on a scene node: the view follows the node's world pose.
class TKXCamera : public TKXSceneCamera {
 public:
  explicit TKXCamera(TKXSceneNode* node);

  void SetPerspective(float fieldOfView, float nearPlane, float farPlane);
  void SetOrthographic(float nearPlane, float farPlane, float height);
  void SetAspect(float width, float height);
  void SetFieldOfView(float value);
  void SetOrthoHeight(float value);
  void SetScale(float x, float y);
  void SetOffset(float x, float y);

  const TMatrix* GetView() override;
  const TMatrix* GetProjection() override;
  const TMatrix* GetViewProjection() override;
  // Treats the box as axis-aligned; empty boxes count as visible.
  bool IsBoxVisible(const TKXBoundingBox& box) override;
  const TPlane* FrustumPlanes();
  // How often the matrices were rebuilt (to check that an unchanged camera rebuilds nothing).
  int32_t Rebuilds = 0;

  bool Perspective = true;
  float FieldOfView = 0.6283185f;
  float Aspect = 1;
  float NearPlane = 1;
  float FarPlane = 5000;
  float OrthoHeight = 200;
  float ScaleX = 1, ScaleY = 1, OffsetX = 0, OffsetY = 0;

 private:
  void UpdateMatrices();

  bool FViewDirty = true;
  bool FProjectionDirty = true;
  TVector3 FLastPosition{};
  TQuaternion FLastOrientation{};
  TMatrix FView = IdentityMatrix();
  TMatrix FProjection = IdentityMatrix();
  TMatrix FViewProjection = IdentityMatrix();
  TPlane FPlanes[6] = {};
};
