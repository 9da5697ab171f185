#pragma once
// The bitmap routines, picture loaders, folders and status hooks the frame composers use.

#include "imageio/BitmapRoutines.h"
#include "imageio/pxformatreg.h"
#include "platform/graphics/RotateBitmap.h"
#include "platform/system/paths.h"
#include "platform/system/statushooks.h"
