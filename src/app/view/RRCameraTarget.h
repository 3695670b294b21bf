// The camera target: an entity class without behaviour of its own, stored and loaded like any.
#pragma once

#include "core/RREntity.h"

class TRRCameraTarget : public TRREntity {
 public:
  TRRCameraTarget(TKXNode* parent, int32_t id, TRREntityManager* manager,
                  const TRREntityDescription* description);
};
