// Models: the scene file of a .kxmodel archive, read into scene nodes with entities, materials and
// animations, and written from a plain description by the content tools.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KXAnimation.h"
#include "KXMath.h"
#include "KXSerializer.h"

class IKXMaterial;
class IKXMesh;
class TKXNode;
class TKXResourceManager;
class TKXSceneNode;
class TKXStream;

// One mesh shown by a node, as the scene file lists it: entry names inside the model archive.
struct TKXModelEntityDecl {
  std::string MeshName;
  // One per sub-mesh of the mesh, in sub-mesh order; an empty name leaves that part without
  // material. The file does not store the count: it follows from the mesh.
  std::vector<std::string> MaterialNames;

  friend bool operator==(const TKXModelEntityDecl&, const TKXModelEntityDecl&) = default;
};

// One node record of the scene file with its subtree.
struct TKXModelNodeDecl {
  std::string Name;
  TVector3 Position;
  TQuaternion Orientation = IdentityQuaternion();
  TVector3 Scale{1, 1, 1};
  std::vector<TKXModelEntityDecl> Entities;
  std::vector<TKXModelNodeDecl> Children;

  friend bool operator==(const TKXModelNodeDecl&, const TKXModelNodeDecl&) = default;
};

// What Model.scene holds: the node tree and the animation entry names.
struct TKXModelSceneDecl {
  TKXModelNodeDecl Root;
  std::vector<std::string> Animations;

  friend bool operator==(const TKXModelSceneDecl&, const TKXModelSceneDecl&) = default;
};

// A model as one complete read left it, for placing it again without reading: the node tree with
// its meshes and materials resolved, and each animation's keys. Placements share the meshes and
// materials (resources, as a fresh read would share them) and get nodes, parts and animations of
// their own.
struct TKXModelTemplateEntity {
  std::shared_ptr<IKXMesh> Mesh;
  std::vector<std::shared_ptr<IKXMaterial>> Materials;  // per sub-mesh; null keeps the mesh's own
};

struct TKXModelTemplateNode {
  std::string Name;
  TVector3 Position;
  TQuaternion Orientation = IdentityQuaternion();
  TVector3 Scale{1, 1, 1};
  std::vector<TKXModelTemplateEntity> Entities;
  std::vector<TKXModelTemplateNode> Children;
};

struct TKXModelTemplate {
  TKXModelTemplateNode Root;
  struct TAnimation {
    TKXHashString Name;
    std::vector<TKXSubAnimation> Tracks;
  };
  std::vector<TAnimation> Animations;
};

// Loads models through a resource manager (whose file system reads the archive). Meshes and
// materials come from the manager's cache, so several loads of a model share them; animations are
// created anew by every load. Within a batch of the manager the scene is read once per model and
// later loads copy what that read built.
//
// Model.scene (after the common header, format version 5): the root node record, then an int32
// animation count and that many entry names (empty ones are skipped). A node record: name,
// position (3 singles), orientation (x, y, z, w), scale (3 singles), int32 entity count and the
// entity records (mesh entry name, then one material entry name per sub-mesh of that mesh),
// int32 child count and the child records.
class TKXModelSerializer : public TKXSerializer {
 public:
  static const TGUID FormatGuid;  // {AF29965A-D51E-4396-A4D2-2371D811DA66}
  static constexpr int32_t Version = 5;
  static constexpr const char* SceneEntry = "Model.scene";
  // Deeper trees are refused as damaged: nodes are built, updated and freed recursively.
  static constexpr int32_t MaxDepth = 256;

  explicit TKXModelSerializer(TKXResourceManager* resources);
  ~TKXModelSerializer();
  TKXModelSerializer(const TKXModelSerializer&) = delete;
  TKXModelSerializer& operator=(const TKXModelSerializer&) = delete;

  // Reads modelPath + ">Model.scene" into root. A null root gets a new unnamed scene node without
  // parent, handed back on success and freed when loading fails. A given root keeps its name; its
  // transform and content are set from the file (and stay half-built when loading fails). The
  // tree's world values are updated, unless the root's parent is still to be updated itself:
  // that update then recomputes them.
  // Animations holds this load's animations afterwards (none after a failure). A missing entry
  // raises EFOpenError, a wrong header ESerializerHeader, damaged data EKXException or
  // EReadError.
  void Load(const std::string& modelPath, TKXSceneNode*& root);

  // Writes a complete Model.scene. Refuses (EInvalidArgument, nothing written) a tree deeper than
  // MaxDepth.
  static void WriteModelScene(TKXStream& stream, const TKXModelSceneDecl& scene);
  // Reads a Model.scene back into its description. subMeshCount tells how many material names
  // follow a mesh entry name, as the mesh itself would.
  static TKXModelSceneDecl ReadModelScene(
      TKXStream& stream, const std::function<int32_t(const std::string& meshName)>& subMeshCount);

  TKXResourceManager* Resources;
  std::string ModelPath;
  // Taken over by the caller.
  std::vector<std::shared_ptr<IKXAnimation>> Animations;

 private:
  // record, when given, takes down what was read, for later loads of the batch.
  void ReadNode(TKXSceneNode& node, bool keepName, int32_t depth, TKXModelTemplateNode* record);
  void ReadEntity(TKXSceneNode& node, TKXModelTemplateEntity* record);
  void Place(const TKXModelTemplate& model, TKXSceneNode& root, bool keepName);
  std::string EntryPath(const std::string& entry) const { return ModelPath + ">" + entry; }

  std::unique_ptr<TKXStream> FStream;  // the scene file while loading
};
