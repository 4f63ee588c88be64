// Save state: the front end's saveState command becomes one save request to
// the server; every outcome, the scene's own refusals included, reaches the
// front end as one "saveStateResult" message built on the main thread.
#include "app/SaveState.h"

#include "app/FrontEndMessages.h"
#include "app/QuorvellaScene.h"
#include "core/log/CGLog.h"
#include "core/text/StringUtils.h"

std::u16string BuildSaveRequest(const PageValue& sessionId, const PageValue& slot, const PageValue& region)
{
    // The server's request holds the page's values as it gave them.
    return u"{\"sessionId\":\"" + URLEncodeWide(sessionId.UseWide()) + u"\",\"slot\":\"" +
           URLEncodeWide(slot.Empty() ? u"1" : slot.UseWide()) + u"\",\"region\":\"" +
           URLEncodeWide(region.Empty() ? u"eun" : region.UseWide()) + u"\"}";
}

std::u16string BuildSaveStateResult(bool success, const std::u16string& message)
{
    return std::u16string(u"{\"type\":\"saveStateResult\",\"success\" : \"") + (success ? u"true" : u"false") +
           u"\",\"message\" : \"" + JSONEscapeWide(message, false) + u"\"}";
}

void SaveStateResultCallback(bool success, const std::u16string& message)
{
    if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
        scene->SaveStateResult(success, message);
}

void QuorvellaScene::SaveState(const std::u16string& command)
{
    CReadLock lock(m_nativeLock);
    if (!m_nativeAC) {
        CGLog(CGLOG_ERROR, "Trying to save game when we don't have a native session. This is a fail.");
        SaveStateResult(false, u"No Native Session");
        return;
    }
    const std::u16string request =
        BuildSaveRequest(m_sessionId, PageValue::Parameter(command, u"slot"), PageValue::Parameter(command, u"region"));
    const std::string text = WideToUTF8(request);
    std::string error;
    if (!IsValidJson(text, &error)) {
        // The request holds the page's values.
        CGLog(CGLOG_ERROR, "Invalid Message Data: error:'%s' msg:'%s'", error.c_str(),
              PageValue(text).ForLog().c_str());
        SaveStateResult(false, u"Invalid Message Parameters");
        return;
    }
    if (m_nativeAC->SendSaveRequest(request, 0)) {
        CGLog(CGLOG_IMPORTANT, "Save request successfully sent");
    } else {
        CGLog(CGLOG_ERROR, "Trying to save game failed.");
        SaveStateResult(false, m_nativeAC->GetLastSaveResult());
    }
}

void QuorvellaScene::SaveStateResult(bool success, const std::u16string& message)
{
    // Any thread: the message is built and sent on the main thread.
    QueueOutsideSceneOperation("QuorvellaScene::SaveStateResult", [success, message] {
        if (QuorvellaScene* scene = GetInstance())
            scene->SendSaveStateResult(success, message);
    });
}

void QuorvellaScene::SendSaveStateResult(bool success, const std::u16string& message)
{
    const std::u16string escaped = JSONEscapeWide(message, false);
    sendMessageToWebView(BuildSaveStateResult(success, message));
    CGLog(CGLOG_V_IMPORTANT, "Save State Result: Success : %s Message : '%s'", success ? "true" : "false",
          WideToUTF8(escaped).c_str());
}
