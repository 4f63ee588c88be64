#pragma once
// An address as libcurl reads it. Browsers and libcurl end an authority at
// different marks ("https://a.example\@b.example/" is a.example to a browser
// and b.example to libcurl), so a check that reads one parse and a transfer
// that reads another can disagree on the host. An address is parsed here once,
// by libcurl's URL API; a check reads its host from this parse and the
// transfer is handed the same parse (CURLOPT_CURLU), so the host checked is
// the host connected to.
//
// Immutable once parsed: copies share the parse, and any thread may read it
// (libcurl only copies and reads the handle it is given).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class TransferAddress {
public:
    // An empty address: no endpoint configured.
    TransferAddress() = default;

    // The address as libcurl reads it, or nothing when libcurl refuses it
    // (no scheme, a scheme it does not speak, a malformed authority, blanks).
    static std::optional<TransferAddress> Parse(std::string_view text);

    bool Empty() const { return m_parse == nullptr; }
    // The host libcurl connects to (an IPv6 literal in brackets), as written.
    const std::string& Host() const { return m_host; }
    // libcurl found user information ("user[:password][;options]@").
    bool HasUserinfo() const { return m_userinfo; }
    // The address as libcurl gives it back from the parse: for log lines
    // (through URLForLog) and for the failure summary's kinds.
    const std::string& Text() const { return m_text; }

    // Hands the parse to a libcurl easy handle (CURLOPT_CURLU). The address
    // must outlive the transfer. False when libcurl refused the option or the
    // address is empty.
    bool ApplyTo(void* curlEasyHandle) const;

private:
    std::shared_ptr<void> m_parse;   // the CURLU handle
    std::string m_host;
    std::string m_text;
    bool m_userinfo = false;
};
