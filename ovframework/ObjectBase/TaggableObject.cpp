#include "ovframework/ObjectBase/TaggableObject.h"

namespace OV
{
LTaggableObject::~LTaggableObject() = default;
} // namespace OV
