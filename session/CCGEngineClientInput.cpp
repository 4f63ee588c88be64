// The engine client as the input sink. Sending input to the server (single
// input packets over TCP, the input history and raw input over RTP) comes
// with the input transmission; until then the operations accept their calls
// and send nothing, and the player count is the server's maximum.
#include "session/CCGEngineClient.h"

void CCGEngineClient::SubmitJoystickInput(unsigned, unsigned, uint16_t, bool) {}
void CCGEngineClient::SubmitAnalogueJoystick(unsigned, uint16_t, bool) {}
void CCGEngineClient::SubmitAnalogue(unsigned, uint16_t, uint16_t, uint16_t, std::span<const int32_t>) {}
void CCGEngineClient::SubmitPauseControl(int, uint8_t) {}
void CCGEngineClient::SubmitCoin(int, bool) {}
void CCGEngineClient::SubmitStart(int, bool) {}
void CCGEngineClient::SubmitKeyboard(int, int, bool) {}
void CCGEngineClient::RequestLocalPlayerSlot(int) {}
void CCGEngineClient::Tick(uint32_t) {}
void CCGEngineClient::SubmitRaw(const RawInputRecord*) {}
void CCGEngineClient::SubmitInputMap(const std::u16string&, int) {}
