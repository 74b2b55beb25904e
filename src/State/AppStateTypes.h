#pragma once
// Small records the central state holds for features that build on it: the culling edit and the
// studio application's launch queue. The relink sheet's identity records live with the catalogue.

#include "Model/Asset.h"
#include "State/CullingEditService.h"
#include "State/SelectionTransitionService.h"
#include "State/StudioLaunchReducer.h"
#include "Store/IdentityTypes.h"
