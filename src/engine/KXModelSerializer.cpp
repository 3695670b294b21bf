// Model loading into scene nodes, and the scene-file writer and reader for the content tools.
#include "KXModelSerializer.h"

#include <algorithm>
#include <functional>

#include "KXException.h"
#include "KXFileSystem.h"
#include "KXMaterial.h"
#include "KXMesh.h"
#include "KXNode.h"
#include "KXResource.h"
#include "KXStream.h"

const TGUID TKXModelSerializer::FormatGuid = ParseGUID("{AF29965A-D51E-4396-A4D2-2371D811DA66}");

namespace {

[[noreturn]] void Damaged(const std::string& modelPath, const std::string& what) {
  throw EKXException("Beschädigte Modelldatei" + (modelPath.empty() ? "" : " " + modelPath) + ": " +
                     what);
}

// Counts only bound loops that read their items one by one; a negative one is plainly damaged.
int32_t ReadCount(TKXStream& stream, const std::string& modelPath, const char* what) {
  const auto count = stream.ReadValue<int32_t>();
  if (count < 0)
    Damaged(modelPath, "ungültige Anzahl " + std::string(what) + " " + std::to_string(count));
  return count;
}

int32_t Depth(const TKXModelNodeDecl& node) {
  int32_t deepest = 0;
  for (const TKXModelNodeDecl& child : node.Children) deepest = std::max(deepest, Depth(child));
  return deepest + 1;
}

void WriteNode(TKXStream& stream, const TKXModelNodeDecl& node) {
  WriteString(stream, node.Name);
  stream.WriteValue(node.Position);
  stream.WriteValue(node.Orientation);
  stream.WriteValue(node.Scale);
  stream.WriteValue(static_cast<int32_t>(node.Entities.size()));
  for (const TKXModelEntityDecl& entity : node.Entities) {
    WriteString(stream, entity.MeshName);
    for (const std::string& material : entity.MaterialNames) WriteString(stream, material);
  }
  stream.WriteValue(static_cast<int32_t>(node.Children.size()));
  for (const TKXModelNodeDecl& child : node.Children) WriteNode(stream, child);
}

void ReadNodeDecl(TKXStream& stream, TKXModelNodeDecl& node,
                  const std::function<int32_t(const std::string&)>& subMeshCount, int32_t depth) {
  if (depth > TKXModelSerializer::MaxDepth) Damaged({}, "Knoten zu tief verschachtelt");
  node.Name = ReadString(stream);
  node.Position = stream.ReadValue<TVector3>();
  node.Orientation = stream.ReadValue<TQuaternion>();
  node.Scale = stream.ReadValue<TVector3>();
  const int32_t entityCount = ReadCount(stream, {}, "Objekte");
  for (int32_t i = 0; i < entityCount; ++i) {
    TKXModelEntityDecl& entity = node.Entities.emplace_back();
    entity.MeshName = ReadString(stream);
    const int32_t materialCount = subMeshCount(entity.MeshName);
    if (materialCount < 0) throw EInvalidArgument("Ungültige Teilnetzzahl für " + entity.MeshName);
    for (int32_t m = 0; m < materialCount; ++m) entity.MaterialNames.push_back(ReadString(stream));
  }
  const int32_t childCount = ReadCount(stream, {}, "Unterknoten");
  for (int32_t i = 0; i < childCount; ++i)
    ReadNodeDecl(stream, node.Children.emplace_back(), subMeshCount, depth + 1);
}

// The loaded tree's world values and bounds. Under a parent whose own transform is still to be
// updated they are left to that update, which recomputes every child anyway: a model placed into a
// new entity (thousands of them while a layout opens) was otherwise updated twice.
void UpdateLoaded(TKXSceneNode& root) {
  if (root.Parent && root.Parent->NeedsUpdate) return;
  root.Update(false);
}

// The same steps as a read, in the same order, from what the first read resolved.
void PlaceNode(const TKXModelTemplateNode& from, TKXSceneNode& node, bool keepName) {
  if (!keepName) node.Name = from.Name;
  node.SetPosition(from.Position);
  node.SetOrientation(from.Orientation);
  node.SetScale(from.Scale);
  for (const TKXModelTemplateEntity& part : from.Entities) {
    auto* entity = new TKXEntity(&node, part.Mesh);  // owned by node from here on
    for (size_t i = 0; i < entity->SubEntities.size() && i < part.Materials.size(); ++i)
      if (part.Materials[i]) entity->SubEntities[i]->Material = part.Materials[i];
  }
  for (const TKXModelTemplateNode& child : from.Children)
    PlaceNode(child, *new TKXSceneNode("", &node), false);  // owned by node from here on
}

}  // namespace

TKXModelSerializer::TKXModelSerializer(TKXResourceManager* resources)
    : TKXSerializer(FormatGuid, Version), Resources(resources) {}

TKXModelSerializer::~TKXModelSerializer() = default;

void TKXModelSerializer::Load(const std::string& modelPath, TKXSceneNode*& root) {
  ModelPath = modelPath;
  Animations.clear();
  TKXFileSystem* fileSystem = Resources ? Resources->FileSystem : nullptr;
  if (!fileSystem) throw EKXException("Kein Dateisystem für " + modelPath);

  if (const std::shared_ptr<const TKXModelTemplate> model = Resources->FindBatchModel(modelPath)) {
    std::unique_ptr<TKXSceneNode> created;
    if (!root) created = std::make_unique<TKXSceneNode>("", nullptr);
    TKXSceneNode& target = root ? *root : *created;
    Place(*model, target, root != nullptr);
    if (created) root = created.release();
    return;
  }

  // Only a read that completes is kept; a failing one is repeated by the next load, as outside
  // a batch.
  std::shared_ptr<TKXModelTemplate> record;
  if (Resources->InBatch()) record = std::make_shared<TKXModelTemplate>();
  std::unique_ptr<TKXSceneNode> created;  // freed again when anything below fails
  try {
    FStream = Resources->LoadBatchFile(EntryPath(SceneEntry));
    ReadHeader(*FStream);
    if (!root) created = std::make_unique<TKXSceneNode>("", nullptr);
    TKXSceneNode& target = root ? *root : *created;
    ReadNode(target, root != nullptr, 1, record ? &record->Root : nullptr);
    UpdateLoaded(target);

    const int32_t animationCount = ReadCount(*FStream, ModelPath, "Animationen");
    for (int32_t i = 0; i < animationCount; ++i) {
      const std::string name = ReadString(*FStream);
      if (name.empty()) continue;
      // Not cached: every model load plays its own animations.
      auto animation =
          std::make_shared<TKXAnimation>(fileSystem, TKXHashString(EntryPath(name)), false);
      animation->Load();
      if (record) {
        TKXModelTemplate::TAnimation& kept = record->Animations.emplace_back();
        kept.Name = animation->GetName();
        for (int32_t t = 0; t < animation->GetTrackCount(); ++t)
          kept.Tracks.push_back(*animation->GetTrack(t));
      }
      Animations.push_back(std::move(animation));
    }
  } catch (...) {
    FStream.reset();
    Animations.clear();
    throw;
  }
  FStream.reset();
  if (created) root = created.release();
  if (record) Resources->KeepBatchModel(modelPath, std::move(record));
}

void TKXModelSerializer::Place(const TKXModelTemplate& model, TKXSceneNode& root, bool keepName) {
  PlaceNode(model.Root, root, keepName);
  UpdateLoaded(root);
  TKXFileSystem* fileSystem = Resources->FileSystem;
  for (const TKXModelTemplate::TAnimation& kept : model.Animations) {
    auto animation = std::make_shared<TKXAnimation>(fileSystem, kept.Name, false);
    animation->LoadCopy(kept.Tracks);
    Animations.push_back(std::move(animation));
  }
}

void TKXModelSerializer::ReadNode(TKXSceneNode& node, bool keepName, int32_t depth,
                                  TKXModelTemplateNode* record) {
  if (depth > MaxDepth) Damaged(ModelPath, "Knoten zu tief verschachtelt");
  TKXStream& stream = *FStream;
  std::string name = ReadString(stream);
  const auto position = stream.ReadValue<TVector3>();
  const auto orientation = stream.ReadValue<TQuaternion>();
  const auto scale = stream.ReadValue<TVector3>();
  if (record) {
    record->Name = name;
    record->Position = position;
    record->Orientation = orientation;
    record->Scale = scale;
  }
  if (!keepName) node.Name = std::move(name);
  node.SetPosition(position);
  node.SetOrientation(orientation);
  node.SetScale(scale);

  const int32_t entityCount = ReadCount(stream, ModelPath, "Objekte");
  for (int32_t i = 0; i < entityCount; ++i)
    ReadEntity(node, record ? &record->Entities.emplace_back() : nullptr);

  const int32_t childCount = ReadCount(stream, ModelPath, "Unterknoten");
  for (int32_t i = 0; i < childCount; ++i) {
    auto* child = new TKXSceneNode("", &node);  // owned by node from here on
    ReadNode(*child, false, depth + 1, record ? &record->Children.emplace_back() : nullptr);
  }
}

void TKXModelSerializer::ReadEntity(TKXSceneNode& node, TKXModelTemplateEntity* record) {
  TKXStream& stream = *FStream;
  const std::string meshPath = EntryPath(ReadString(stream));
  std::shared_ptr<IKXMesh> mesh = Resources->Get<IKXMesh>(KXResourceType::Mesh, meshPath);
  if (!mesh) throw EKXException("Kein Mesh-Typ registriert für " + meshPath);
  mesh->Load();
  // The material names that follow are counted by the mesh's sub-meshes, which a cached mesh
  // whose earlier load failed does not have completely.
  if (!mesh->IsLoaded()) throw EKXException("Mesh " + meshPath + " ist nicht geladen");

  auto* entity = new TKXEntity(&node, mesh);  // owned by node from here on
  if (record) {
    record->Mesh = mesh;
    record->Materials.resize(entity->SubEntities.size());
  }
  for (size_t i = 0; i < entity->SubEntities.size(); ++i) {
    const std::string materialName = ReadString(stream);
    if (materialName.empty()) continue;
    const std::string materialPath = EntryPath(materialName);
    std::shared_ptr<IKXMaterial> material =
        Resources->Get<IKXMaterial>(KXResourceType::Material, materialPath);
    if (!material) throw EKXException("Kein Materialtyp registriert für " + materialPath);
    entity->SubEntities[i]->Material = material;
    material->Load();
    if (record) record->Materials[i] = material;
  }
}

void TKXModelSerializer::WriteModelScene(TKXStream& stream, const TKXModelSceneDecl& scene) {
  if (Depth(scene.Root) > MaxDepth)
    throw EInvalidArgument("Modell ist tiefer als " + std::to_string(MaxDepth) + " Ebenen");
  TKXSerializer(FormatGuid, Version).WriteHeader(stream);
  WriteNode(stream, scene.Root);
  stream.WriteValue(static_cast<int32_t>(scene.Animations.size()));
  for (const std::string& name : scene.Animations) WriteString(stream, name);
}

TKXModelSceneDecl TKXModelSerializer::ReadModelScene(
    TKXStream& stream, const std::function<int32_t(const std::string& meshName)>& subMeshCount) {
  TKXSerializer(FormatGuid, Version).ReadHeader(stream);
  TKXModelSceneDecl scene;
  ReadNodeDecl(stream, scene.Root, subMeshCount, 1);
  const int32_t animationCount = ReadCount(stream, {}, "Animationen");
  // Empty names are kept, so that a scene read back writes the same bytes.
  for (int32_t i = 0; i < animationCount; ++i) scene.Animations.push_back(ReadString(stream));
  return scene;
}
