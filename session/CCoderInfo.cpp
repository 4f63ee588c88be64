/*
 * Defaults the special members where CCoder is complete, as unique_ptr's deletion requires.
 */
#include "session/CCoderInfo.h"

#include "media/CCoder.h"

CCoderInfo::CCoderInfo() = default;
CCoderInfo::~CCoderInfo() = default;
CCoderInfo::CCoderInfo(CCoderInfo&&) noexcept = default;
