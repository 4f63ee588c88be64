#include "core/text/PageValue.h"

#include "core/text/CommandRedaction.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"

PageValue::PageValue(std::u16string_view text) : m_text(WideToUTF8(text)) {}

PageValue PageValue::Parameter(std::u16string_view command, std::u16string_view key)
{
    return PageValue(GetURLParameter(command, key));
}

std::string PageValue::ForLog(size_t maxBytes) const { return PageValueForLog(m_text, maxBytes); }

std::string PageValue::AddressForLog() const { return PageValueForLog(URLForLog(m_text), kMaxPageValueLogBytes); }
