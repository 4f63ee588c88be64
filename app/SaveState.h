#pragma once
// The save-state request text and the engine client's save-result slot.
#include <string>

#include "core/text/PageValue.h"

// {"sessionId":"...","slot":"...","region":"..."}: every value URL-encoded,
// slot "1" and region "eun" when empty.
std::u16string BuildSaveRequest(const PageValue& sessionId, const PageValue& slot, const PageValue& region);
// The "saveStateResult" message.
std::u16string BuildSaveStateResult(bool success, const std::u16string& message);

// Installed as the engine client's save-result callback; any thread. Hands
// the result to the scene while one exists, else does nothing.
void SaveStateResultCallback(bool success, const std::u16string& message);
