// The camera target.
#include "view/RRCameraTarget.h"

// Passes the camera target's entity class to the base constructor, which receives all other
// arguments unchanged.
TRRCameraTarget::TRRCameraTarget(TKXNode* parent, int32_t id, TRREntityManager* manager,
                                 const TRREntityDescription* description)
    : TRREntity(FindEntityClass(RREntityClassName::CameraTarget), parent, id, manager,
                description) {}
