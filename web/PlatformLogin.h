#pragma once
// The answer to the front end's platform sign-in and token requests. One
// implementation serves a run: Epic's in the Epic mode, otherwise
// NoPlatformLogin, which refuses every request. Answers are "platformLogin"
// and "platformToken" messages handed to a sender the scene installs.
// Main thread only.
#include <functional>
#include <map>
#include <string>

class PlatformLogin {
public:
    using Details = std::map<std::u16string, std::u16string>;   // sorted by code unit
    using Sender = std::function<void(const std::u16string& message)>;

    explicit PlatformLogin(std::u16string serviceName) : m_serviceName(std::move(serviceName)) {}
    virtual bool DeleteOnShutdown() { return true; }
    virtual ~PlatformLogin() = default;
    virtual void Login(const std::u16string& request) = 0;
    // No platform supplies tokens: always a failure.
    virtual void RequestPlatformToken(const std::u16string& request);

    // The run's instance, made on first use; none after Shutdown.
    static PlatformLogin* GetInstance();
    static void SetMessageSender(Sender sender);
    static void Shutdown();
    // Forgets the instance and the shut-down (tests).
    static void ResetForTest();

    static std::u16string FailureReasonText(int code);
    // The message text: type, service and status, then the details in key
    // order. Every text is JSON-escaped, so a value cannot break the message.
    static std::u16string ComposeMessage(const std::u16string& type, const std::u16string& service,
                                         const std::u16string& status, const Details& details);

    const std::u16string& ServiceName() const { return m_serviceName; }

protected:
    void SendLoginResult(const std::u16string& status, const Details& details);
    void SendMessage(const std::u16string& type, const std::u16string& status, const Details& details);

private:
    std::u16string m_serviceName;
};

class NoPlatformLogin final : public PlatformLogin {
public:
    NoPlatformLogin() : PlatformLogin(u"unsupported") {}
    void Login(const std::u16string& request) override;
};

// The handlers of requestPlatformLogin and requestPlatformToken.
void PlatformLoginRequest(const std::u16string& request);
void PlatformTokenRequest(const std::u16string& request);
