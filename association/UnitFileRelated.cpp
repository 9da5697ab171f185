#include "association/UnitFileRelated.h"

namespace zv {

void CheckFileAssociations() {}

}  // namespace zv
