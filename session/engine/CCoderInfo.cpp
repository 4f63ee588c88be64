#include "session/engine/CCoderInfo.h"

#include "media/pipeline/CCoder.h"

CCoderInfo::CCoderInfo() = default;
CCoderInfo::~CCoderInfo() = default;
CCoderInfo::CCoderInfo(CCoderInfo&&) noexcept = default;
