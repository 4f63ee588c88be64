/*
 * Holds page text as UTF-8, converting UTF-16 on the way in and back again for Part and UseWide.
 * The log methods return shaped copies and leave the stored text unchanged.
 */
#include "core/text/PageValue.h"

#include "core/text/CommandRedaction.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"

PageValue::PageValue(std::u16string_view text) : m_text(WideToUTF8(text)) {}

PageValue PageValue::Parameter(std::u16string_view command, std::u16string_view key)
{
    return PageValue(GetURLParameter(command, key));
}

PageValue PageValue::Part(std::u16string_view key) const { return Parameter(UTF8ToWide(m_text), key); }

std::u16string PageValue::UseWide() const { return UTF8ToWide(m_text); }

std::string PageValue::ForLog(size_t maxBytes) const { return PageValueForLog(m_text, maxBytes); }

std::string PageValue::PageLineForLog(size_t maxBytes, size_t wholeBytes) const
{
    return MaskPageTextForLog(m_text, maxBytes, wholeBytes);
}

std::string PageValue::FieldForLog(size_t maxBytes) const
{
    // The whole field is judged before it is shortened, so a cut cannot hide the marks that call
    // for masking.
    return ShortenedForLog(LoggableFieldValue(m_text), maxBytes);
}

std::string PageValue::AddressForLog() const { return PageValueForLog(URLForLog(m_text), kMaxPageValueLogBytes); }
