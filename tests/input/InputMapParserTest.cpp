// The input-mapping compiler: one table of texts with what strict mode reports
// and what the compiled map holds, then the rules that a table cannot show
// (persistence across parses, the key table, limits).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "InputMapTestSupport.h"
#include "core/text/StringUtils.h"
#include "input/InputMapParser.h"
#include "input/KeyNameTable.h"

using namespace inputtest;

namespace {

// A list that marks "this source has no entry".
const SignalTargetList kAbsent{0xFFFFFFFFu};

// One expected map entry. Hex codes are worked out by hand so that the encoding itself is tested:
// a3*-1.5 is 0x0402E800, where 02 is the axis counted from zero and E800 is -1.5 * 4096 = -6144 as
// a 16-bit two's complement number. Likewise j3.b26 is 0x02020019: joystick 2 and button 25, both
// counted from zero.
struct Entry {
    uint32_t source;
    // An empty list is not the same as kAbsent: the source must then be in the map with no
    // targets, as after "map{k.A->}", where the key does nothing.
    SignalTargetList targets;  // kAbsent: no entry
};

// A setting expected after the parse. One number covers the integer, boolean and float settings,
// so on is written as 1 and off as 0. The value is the one stored after limiting:
// "count=99999999999999" is expected as 255.
struct Setting {
    const char* name;
    double value;
};

// A row of the table, filled by position. Members must keep this order, and a new one belongs at
// the end, or the existing rows would put their values in the wrong member. A member that a row
// leaves out takes its default, which for the expectations means "not checked".
struct Case {
    // Ends at its first null character, both for the parser and for the loop that writes the fuzz
    // seeds.
    const char16_t* text;
    // Counted from zero, while the prefixes in the text count from one: "p2:" applies when this is
    // 1, and "player4:" when it is 3.
    int player = 0;
    // Strict mode: null when the text compiles, else the exact error text.
    const char16_t* strictError = nullptr;
    // Checked on the recovery-mode map, and on the strict one when strict succeeds.
    std::vector<Entry> signals = {};
    // Compared with keyboardMap, which the vkeymap blocks fill. Leaving this empty does not claim
    // that the map is empty; keyboardMapSize = 0 does that.
    std::vector<Entry> keys = {};
    // Settings that a row does not list are not compared with the row, though a text that compiles
    // still has its strict and recovery records compared as a whole.
    std::vector<Setting> settings = {};
    // A plain {} in a row makes an empty optional, so nothing is checked. To demand that no delay
    // was stored, a row must write std::vector<InputDelayEntry>{}. An entry holds the delay, the
    // target and the pulse duration: "delay(100+50,start)" gives {100, START, 50}.
    std::optional<std::vector<InputDelayEntry>> delays = {};
    // One inner list of items per cycle. As with delays, CycleList{} demands that there are no
    // cycles while {} skips the check.
    std::optional<CycleList> cycles = {};
    // Catches sources that were added or lost without being listed in the row. The identity
    // defaults give 152, and "map{none->all}" gives 153 because NONE becomes a source of its own.
    std::optional<size_t> signalMapSize = {};
    // After a vkeymap block this is 107, one fewer than the 108 key codes, because K(KEY_NONE)
    // gets no entry unless the text maps it.
    std::optional<size_t> keyboardMapSize = {};
    // Keyed by the axis counted from zero, with values limited to 0 to 1: "damping a2=0.25" is {1,
    // 0.25}, while "damping a.right.x=2" is stored as {2, 1.0}.
    std::optional<std::map<int, float>> damping = {};
};

// The joystick number passed to J counts from one. This is what the cursor-up key maps to once a
// map block is present with autocursorjoy left at its default; without a map block the key maps to
// itself.
const uint32_t J1_UP = J(1, SignalCode::JOY_UP);
// The second argument counts buttons from zero, so 0 is "j1.b1". With automapfire at its default
// of 1, a map block gives this target to Z and leaves X alone.
const uint32_t J1_B1 = J(1, 0);

// Each case's strict error positions are 1-based character indexes of the cursor
// when the last report was made.
const Case kCases[] = {
    // Empty texts: identity defaults, no block, no setting written.
    {u"", 0, nullptr,
     {{K(KEY_A), {K(KEY_A)}}, {K(KEY_UP), {K(KEY_UP)}}, {J(3, 7), {J(3, 7)}}, {0x04051000, {0x04051000}},
      {SignalCode::START, {SignalCode::START}}, {SignalCode::COIN, {SignalCode::COIN}}},
     {}, {{"autowsadjoy", 1}, {"count", 1}}, std::vector<InputDelayEntry>{}, CycleList{}, 152, 0},
    {u"  /* comment */ \n\t\r\v\f ", 0, nullptr, {{K(KEY_Z), {K(KEY_Z)}}}, {}, {}, {}, {}, 152, 0},
    {u"/* never closed map{k.A->k.B}", 0, nullptr, {{K(KEY_A), {K(KEY_A)}}}, {}, {}, {}, {}, 152},
    {u"/* x **/map{k.A->k.B}", 0, nullptr, {{K(KEY_A), {K(KEY_B)}}}},
    {u"map{k.A/->k.B}", 0, nullptr, {{K(KEY_A), {K(KEY_B)}}}},  // a lone "/" is a blank

    // Blocks without directives; block names match by prefix.
    {u"map{}", 0, u"Unknown setting name or mapping source at position 5",
     {{K(KEY_UP), {J1_UP}}, {K(KEY_Z), {J1_B1}}}, {}, {{"autowsadjoy", 0}}},
    {u"vj{}", 0, u"Unknown setting name at position 4"},
    {u"mapping{k.A->k.B}", 0, u"Missing { at position 4", {{K(KEY_A), {K(KEY_A)}}}},
    {u"map{k.A->k.B} junk", 0, u"Unrecognised text in input configuration string at position 15",
     {{K(KEY_A), {K(KEY_B)}}}},

    // Items and their codes.
    {u"MAP{K.esc->J1.B.A}", 0, nullptr, {{K(KEY_ESC), {J1_B1}}}},
    {u"map{k.ESC->j1.b.a}", 0, nullptr, {{K(KEY_ESC), {J1_B1}}}},
    {u"map{k.ESCAPE->k.ESC}", 0, nullptr, {{K(KEY_ESC), {K(KEY_ESC)}}}},
    {u"map{k.F10->k.F1}", 0, nullptr, {{K(KEY_F10), {K(KEY_F1)}}}},
    {u"map{ k . a -> k . b ; }", 0, nullptr, {{K(KEY_A), {K(KEY_B)}}}},
    {u"map{k.A->a1}", 0, nullptr, {{K(KEY_A), {0x04001000}}}},
    {u"map{k.A->a3*-1.5}", 0, nullptr, {{K(KEY_A), {0x0402E800}}}},
    {u"map{k.A->a.trig.r*7.999756}", 0, nullptr, {{K(KEY_A), {0x04057FFF}}}},
    {u"map{k.A->a.left.y*0.5}", 0, nullptr, {{K(KEY_A), {0x04010800}}}},
    {u"map{k.A->a.right.x*+2}", 0, nullptr, {{K(KEY_A), {0x04022000}}}},
    {u"map{k.A->a1*-8}", 0, nullptr, {{K(KEY_A), {0x04008000}}}},
    {u"map{k.A->a1*7.9999;k.B->a2*-0.000001}", 0, nullptr, {{K(KEY_A), {0x04007FFF}}, {K(KEY_B), {0x04010000}}}},
    {u"map{k.A->a1*8}", 0, u"Analogue scaling out of range at position 14", {{K(KEY_A), {K(KEY_A)}}}},
    {u"map{k.A->a1*99999999999999999999999999999999999999999999999}", 0,
     u"Analogue scaling out of range at position 60", {{K(KEY_A), {K(KEY_A)}}}},
    // After "+" an out-of-range scale fails only its directive in recovery
    // mode; it used to end the whole parse.
    {u"map{k.A->k.B+a1*8;k.C->k.D}", 0, u"Missing mapping target after + at position 18",
     {{K(KEY_A), {K(KEY_A)}}, {K(KEY_C), {K(KEY_D)}}}},
    {u"map{k.A->j2.left}", 0, nullptr, {{K(KEY_A), {0x02010300}}}},
    {u"map{j1.trigger.r->k.A}", 0, nullptr, {{0x02000011, {K(KEY_A)}}}},
    {u"map{j1.trig.r->k.A}", 0, nullptr, {{0x02000011, {K(KEY_A)}}}},
    {u"map{j3.b26->k.A}", 0, nullptr, {{0x02020019, {K(KEY_A)}}}},
    {u"map{j1.shoulder.l->k.A;j1.lstick.press->k.B;j1.rstick.d->k.C}", 0, nullptr,
     {{0x02000004, {K(KEY_A)}}, {0x02000006, {K(KEY_B)}}, {0x02000019, {K(KEY_C)}}}},
    {u"map{k.A->j1.b.y}", 0, nullptr, {{K(KEY_A), {0x02000003}}}},
    {u"map{k.A->j1.b12}", 0, nullptr, {{K(KEY_A), {0x0200000B}}}},
    {u"map{v2.5->k.A}", 0, nullptr, {{0x03010004, {K(KEY_A)}}}},
    {u"map{k.A->v256.256}", 0, nullptr, {{K(KEY_A), {0x03FF00FF}}}},
    {u"map{k.A->start;k.B->coin;k.C->none}", 0, nullptr,
     {{K(KEY_A), {SignalCode::START}}, {K(KEY_B), {SignalCode::COIN}}, {K(KEY_C), {SignalCode::NONE}}}},

    // Item errors. A failed source or target leaves the source's earlier list.
    {u"map{k.#->k.A}", 0, u"Unknown setting name or mapping source at position 7", {{K(KEY_A), {K(KEY_A)}}}},
    {u"map{k.XYZ->k.A}", 0, u"Missing -> at position 8"},  // key names match by prefix: "X"
    {u"map{k.A k.B}", 0, u"Missing -> at position 9", {{K(KEY_A), {K(KEY_A)}}}},
    {u"map{a7->k.A}", 0, u"Unknown setting name or mapping source at position 7"},
    {u"map{a.left.z->k.A}", 0, u"Unknown setting name or mapping source at position 12"},
    {u"map{a.mid.x->k.A}", 0, u"Unknown setting name or mapping source at position 7"},
    // In strict mode a failed joystick source is followed by the directive's own report.
    {u"map{j4.up->k.A}", 0, u"Unknown setting name or mapping source at position 7", {{K(KEY_A), {K(KEY_A)}}}},
    {u"map{j99999999999999999999.up->k.A}", 0, u"Unknown setting name or mapping source at position 26"},
    {u"map{k.A->j4.up}", 0, u"Joystick number out of range at position 12", {{K(KEY_A), {K(KEY_A)}}}},
    {u"map{k.A->j.up}", 0, u"Couldn't read integer at position 11 (Missing joystick number)"},
    {u"map{k.A->j1.foo}", 0, u"Unknown joystick signal at position 13"},
    {u"map{k.A->j1.b27}", 0, u"Button number out of range at position 16"},
    {u"map{k.A->j1.b.z}", 0, u"Unknown button at position 15"},
    {u"map{k.A->j1.b}", 0, u"Couldn't read integer at position 14 (Missing button number)"},
    {u"map{k.A->j1.lstick.x}", 0, u"Unknown left stick direction at position 20"},
    {u"map{k.A->j1.trig-l}", 0, u"Missing . at position 17", {{K(KEY_A), {K(KEY_A)}}}},
    {u"map{v0.1->k.A}", 0, u"Unknown setting name or mapping source at position 7"},
    {u"map{k.A->}", 0, nullptr, {{K(KEY_A), {}}}},  // no target: the source does nothing
    {u"map{k.A->k.B+}", 0, u"Missing mapping target after + at position 14", {{K(KEY_A), {K(KEY_A)}}}},
    {u"map{k.A->k.B+k.B+none}", 0, nullptr, {{K(KEY_A), {K(KEY_B)}}}},
    {u"map{k.A->none+none}", 0, nullptr, {{K(KEY_A), {}}}},

    // Targets a joystick word on the wire cannot carry are refused.
    {u"map{k.A->j3.b1}", 0, u"Joystick number out of range at position 15", {{K(KEY_A), {K(KEY_A)}}}},
    {u"map{k.A->j1.b13}", 0, u"Button number out of range at position 16", {{K(KEY_A), {K(KEY_A)}}}},
    {u"map{k.A->j1.trig.l}", 0, u"Button number out of range at position 19"},
    {u"map{k.A->delay(10,j3.up)}", 0, u"Joystick number out of range at position 24", {}, {}, {},
     std::vector<InputDelayEntry>{}},

    // "all" and "default".
    {u"map{all->none}", 0, nullptr,
     {{K(KEY_A), {0}}, {K(KEY_Z), {J1_B1}}, {K(KEY_UP), {0}}, {J1_UP, {0}}, {SignalCode::START, {0}}}, {}, {},
     {}, {}, 152},
    {u"map{all->all}", 0, nullptr, {{K(KEY_A), {K(KEY_A)}}, {J1_UP, {J1_UP}}}, {}, {}, {}, {}, 152},
    {u"map{default->k.A}", 0, nullptr, {{K(KEY_B), {K(KEY_A)}}, {K(KEY_UP), {K(KEY_A)}}, {K(KEY_Z), {J1_B1}}}},
    {u"map{all->}", 0, nullptr, {{K(KEY_UP), {}}, {K(KEY_Z), {J1_B1}}, {K(KEY_A), kAbsent}}, {}, {}, {}, {}, 9},
    {u"map{none->all}", 0, u"Cannot use default/all in this context at position 14",
     {{SignalCode::NONE, {SignalCode::ALL_MARKER}}}, {}, {}, {}, {}, 153},
    {u"map{k.A->all}", 0, nullptr, {{K(KEY_A), {K(KEY_A)}}}},

    // Version and player prefixes.
    {u"version<6? map{k.A->k.B}", 0, nullptr, {{K(KEY_A), {K(KEY_B)}}}},
    {u"version>=6? map{k.A->k.B}", 0, nullptr, {{K(KEY_A), {K(KEY_A)}}, {K(KEY_UP), {K(KEY_UP)}}}, {},
     {{"autowsadjoy", 1}}},
    {u"version=5? p1: map{k.A->k.B}", 0, nullptr, {{K(KEY_A), {K(KEY_B)}}}},
    {u"version<>5? vj{count=3} version<=5? vj{count=2}", 0, nullptr, {}, {}, {{"count", 2}}},
    // One prefix of each kind, version first.
    {u"version=5? version<>4? map{k.A->k.B}", 0, u"Unrecognised text in input configuration string at position 1"},
    {u"version==5? map{k.A->k.B}", 0, u"Couldn't read integer at position 9 (Couldn't read target version)",
     {{K(KEY_A), {K(KEY_A)}}}},
    {u"version~5? map{k.A->k.B}", 0, u"Missing version comparison at position 8"},
    {u"version=5 map{k.A->k.B}", 0, u"Missing ? after version check at position 11"},
    {u"p2: map{k.A->k.B}", 0, nullptr, {{K(KEY_A), {K(KEY_A)}}}},
    {u"p2: map{k.A->k.B}", 1, nullptr, {{K(KEY_A), {K(KEY_B)}}}},
    {u"player4:map{k.A->k.B}", 3, nullptr, {{K(KEY_A), {K(KEY_B)}}}},
    {u"player5: map{k.A->k.B}", 0, u"Player out of range at position 8"},
    {u"p: map{k.A->k.B}", 0, u"Missing player number at position 2"},
    {u"map{p :k.A->k.B;k.C->k.D}", 0, u"Missing player number at position 7", {{K(KEY_C), {K(KEY_D)}}}},
    {u"p1 map{k.A->k.B}", 0, u"Missing : after player number at position 4"},
    {u"p2:map{k.A->k.B", 0, u"Missing } in block following version/player prefix at position 16"},
    {u"map{p2:k.A->k.B;k.C->k.D}", 0, nullptr, {{K(KEY_A), {K(KEY_A)}}, {K(KEY_C), {K(KEY_D)}}}},
    {u"map{p2:k.A->k.B;k.C->k.D}", 1, nullptr, {{K(KEY_A), {K(KEY_B)}}, {K(KEY_C), {K(KEY_D)}}}},
    {u"map{version>9?k.A->k.B}", 0, nullptr, {{K(KEY_A), {K(KEY_A)}}}},
    {u"map{p2:k.A->k.B", 0, u"Missing ; or } after directive following version/player prefix at position 16"},
    {u"map{press->k.A}", 0, u"Missing player number at position 6"},
    // A block skipped by a prefix does not hide the block after it.
    {u"p2:map{k.A->k.B} vj{count=2}", 0, nullptr, {{K(KEY_A), {K(KEY_A)}}}, {}, {{"count", 2}}},
    {u"p2:vj{count=3} swipe{mouseboost=2} vj{count=2}", 0, nullptr, {}, {}, {{"count", 2}, {"mouseboost", 2}}},

    // Settings.
    {u"vj{count=2;autocenter0=off;sendthumb0=false;senddpad0=0;havetapzone=off}", 0, nullptr, {}, {},
     {{"count", 2}, {"autocenter0", 0}, {"autocenter1", 1}, {"sendthumb0", 0}, {"senddpad0", 0}}},
    {u"swipe{tapandhold=on;mouseboost=2.5;mousetrackingspeed=100;touchscaling=-1;onlyifpressed=true}", 0, nullptr,
     {}, {},
     {{"tapandhold", 1}, {"tapandswipe", 0}, {"mouseboost", 2.5}, {"mousetrackingspeed", 100},
      {"touchscaling", -1}, {"onlyifpressed", 1}}},
    {u"map{diagonals=0;stickykeys=1;flipanaloguex=on;forceanalogue=true;analoguexscale=0.5;separatedpad=1;"
     u"initialstart=off;analogueleftdeadzone=0.25}",
     0, nullptr, {}, {},
     {{"diagonals", 0}, {"stickykeys", 1}, {"flipanaloguex", 1}, {"flipanaloguey", 0}, {"forceanalogue", 1},
      {"analoguexscale", 0.5}, {"separatedpad", 1}, {"initialstart", 0}, {"analogueleftdeadzone", 0.25},
      {"analoguerightdeadzone", 1}}},
    {u"vkeymap{shifttoggles=off;k.A->k.B}", 0, nullptr, {}, {{K(KEY_A), {K(KEY_B)}}}, {{"shifttoggles", 0}}},
    {u"swipe{mouseboost=-;touchscaling=5.}", 0, nullptr, {}, {}, {{"mouseboost", 0}, {"touchscaling", 5}}},
    {u"vj{count 5}", 0, u"Unknown setting name at position 10", {}, {}, {{"count", 1}}},
    {u"vj{count=}", 0, u"Couldn't read integer at position 10"},
    {u"vj{count=", 0, u"Unexpected end-of-file at integer at position 10"},
    {u"vj{count=5", 0, u"Missing ; or } after directive at position 11", {}, {}, {{"count", 1}}},
    {u"vj{count=5;", 0, u"Block missing } at position 12", {}, {}, {{"count", 1}}},
    {u"swipe{mouseboost=}", 0, u"Couldn't read float at position 18"},
    {u"map{diagonals=maybe}", 0, u"Couldn't read boolean at position 15", {}, {}, {{"diagonals", 0}}},
    {u"vj{count=2} map{k.A}", 0, u"Missing -> at position 20", {}, {}, {{"count", 2}}},
    // Values from the text are kept within sane ranges.
    {u"vj{count=99999999999999}", 0, nullptr, {}, {}, {{"count", 255}}},
    {u"swipe{mouseboost=99999999999999999999999999999999999999999999;mousetrackingspeed=-1e;}", 0,
     u"Missing ; or } after directive at position 84", {}, {}, {{"mouseboost", 64}}},
    {u"swipe{mousetrackingspeed=123456789;touchscaling=-1000}", 0, nullptr, {}, {},
     {{"mousetrackingspeed", 10000}, {"touchscaling", -64}}},
    {u"map{analogueleftdeadzone=-1;analoguerightdeadzone=5;automapfire=99}", 0, nullptr, {}, {},
     {{"analogueleftdeadzone", 0}, {"analoguerightdeadzone", 32767.0f / 12000.0f}, {"automapfire", 8}}},
    {u"map{damping a2=0.25;damping a.right.x=2;damping a6=-1}", 0, nullptr, {}, {}, {}, {}, {}, {}, {},
     std::map<int, float>{{1, 0.25f}, {2, 1.0f}, {5, 0.0f}}},
    {u"map{damping 2=0.5}", 0, u"Missing analogue axis at position 13"},
    {u"map{damping a2 0.5}", 0, u"Missing = at position 16"},

    // Automatic settings of a map block.
    {u"map{autocursorjoy=0;automapfire=0}", 0, nullptr, {{K(KEY_UP), {K(KEY_UP)}}, {K(KEY_Z), {K(KEY_Z)}}}},
    {u"map{automapfire=3}", 0, nullptr,
     {{K(KEY_Z), {J(1, 0)}}, {K(KEY_X), {J(1, 1)}}, {K(KEY_C), {J(1, 2)}}, {K(KEY_V), {K(KEY_V)}}}},
    {u"map{automapfire=12}", 0, nullptr, {{K(KEY_M), {J(1, 6)}}, {K(KEY_COMMA), {J(1, 7)}}}},
    {u"map{j1.up->k.Q}", 0, nullptr, {{K(KEY_UP), {K(KEY_Q)}}, {J1_UP, {K(KEY_Q)}}}},
    {u"map{autojoystick=1;j1.b1->k.SPACE}", 0, nullptr, {{J1_B1, {K(KEY_SPACE), J1_B1}}}},
    {u"map{autoanalogue=1;a1->a2}", 0, nullptr, {{0x04001000, {0x04011000, 0x04001000}}}},
    {u"map{autocoinstart=1} map{autocoinstart=1}", 0, nullptr,
     {{K(KEY_1), {SignalCode::COIN, 0x05000001}}, {SignalCode::START, {SignalCode::COIN, 0x05000001}}}, {}, {},
     std::vector<InputDelayEntry>{{500, SignalCode::START, 0}, {500, SignalCode::START, 0}}},
    {u"map{autowsadjoy=1;j1.up->k.Q}", 0, nullptr, {{K(KEY_W), {K(KEY_Q)}}, {K(KEY_S), {J(1, SignalCode::JOY_DOWN)}}}},
    {u"map{autowsadcursor=1;autocursorjoy=0;j1.up->k.Q}", 0, nullptr, {{K(KEY_W), {K(KEY_UP)}}}},
    {u"map{autowsadcursor=1;j1.left->k.Q}", 0, nullptr, {{K(KEY_A), {K(KEY_Q)}}, {K(KEY_D), {J(1, 0x400)}}}},

    // Delays and cycles.
    {u"map{k.A->delay(100,k.B)}", 0, nullptr, {{K(KEY_A), {0x05000000}}}, {}, {},
     std::vector<InputDelayEntry>{{100, K(KEY_B), 0}}},
    {u"map{k.A->k.C+delay(100+50,start)+delay(5,j1.b2)}", 0, nullptr, {{K(KEY_A), {K(KEY_C), 0x05000000, 0x05000001}}},
     {}, {}, std::vector<InputDelayEntry>{{100, SignalCode::START, 50}, {5, J(1, 1), 0}}},
    {u"map{k.A->delay(100+,k.B)}", 0, u"Couldn't read integer at position 20 (Missing pulse duration)",
     {{K(KEY_A), {}}}, {}, {}, std::vector<InputDelayEntry>{}},
    {u"map{k.A->delay 100,k.B)}", 0, u"Missing ( at position 16", {{K(KEY_A), {K(KEY_A)}}}},
    {u"map{k.A->delay(100 k.B)}", 0, u"Missing , at position 20"},
    {u"map{k.A->delay(100,k.B}", 0, u"Missing ) at position 23"},
    {u"map{k.A->delay(100,delay(1,k.B))}", 0, u"Missing ; or } after directive at position 20"},
    {u"map{cycle k.1,k.2->[j1.b1,j1.b2,delay(100+50,start)]}", 0, nullptr,
     {{K(KEY_1), {0x06000000}}, {K(KEY_2), {0x06010000}}}, {}, {},
     std::vector<InputDelayEntry>{{100, SignalCode::START, 50}}, CycleList{{J(1, 0), J(1, 1), 0x05000000}}},
    {u"map{cycle none,k.2->[k.A,all]}", 0, nullptr, {{K(KEY_1), {K(KEY_1)}}, {K(KEY_2), {0x06010000}}}, {}, {}, {},
     CycleList{{K(KEY_A), SignalCode::ALL_MARKER}}},
    {u"map{cycle all,k.2->[k.A]}", 0, u"Cycle increment cannot be default/all at position 14", {}, {}, {}, {},
     CycleList{}},
    {u"map{cycle k.1,default->[k.A]}", 0, u"Cycle decrement cannot be default/all at position 22"},
    {u"map{cycle ,k.2->[k.A]}", 0, u"Missing increment in cycle at position 11"},
    {u"map{cycle k.1,->[k.A]}", 0, u"Missing decrement in cycle at position 15"},
    {u"map{cycle k.1 k.2->[k.A]}", 0, u"Missing , at position 15"},
    {u"map{cycle k.1,k.2 [k.A]}", 0, u"Missing -> at position 19"},
    {u"map{cycle k.1,k.2->k.A]}", 0, u"Missing [ at position 20"},
    {u"map{cycle k.1,k.2->[k.A,]}", 0, u"Missing mapping item in cycle at position 25", {}, {}, {}, {}, CycleList{}},
    {u"map{cycle k.1,k.2->[k.A k.B]}", 0, u"Missing , or ] at position 25", {{K(KEY_1), {0x06000000}}}, {}, {}, {},
     CycleList{{K(KEY_A)}}},
    {u"vkeymap{cycle j1.up,k.2->[k.A]}", 0, u"Cycle increment must be keyboard only in this block at position 20"},
    {u"vkeymap{cycle k.1,j1.up->[k.A]}", 0, u"Cycle decrement must be keyboard only in this block at position 24"},

    // vkeymap blocks and auto ranges.
    {u"vkeymap{j1.up->k.A}", 0, u"Source must be keyboard only in this block at position 14", {}, {}, {}, {}, {}, {},
     0},
    {u"vkeymap{k.A->k.B}", 0, nullptr, {},
     {{K(KEY_A), {K(KEY_B)}}, {K(KEY_ESC), {K(KEY_NONE)}}, {K(KEY_PRTSCR), {K(KEY_NONE)}}, {K(KEY_NONE), kAbsent}},
     {}, {}, {}, {}, 107},
    {u"vkeymap{auto Z-A}", 0, nullptr, {},
     {{K(KEY_A), {K(KEY_A)}}, {K(KEY_Z), {K(KEY_Z)}}, {K(35), {K(KEY_NONE)}}, {K(KEY_F1), {K(KEY_NONE)}}}, {}, {},
     {}, {}, 107},
    {u"vkeymap{auto A,C-B,?}", 0, u"Unknown key at position 20", {},
     {{K(KEY_A), {K(KEY_A)}}, {K(KEY_B), {K(KEY_B)}}, {K(KEY_C), {K(KEY_C)}}, {K(KEY_D), {K(KEY_NONE)}}}},
    {u"vkeymap{auto all;k.A->k.B}", 0, nullptr, {}, {{K(KEY_A), {K(KEY_B)}}, {K(KEY_PRTSCR), {K(KEY_PRTSCR)}}}, {},
     {}, {}, {}, 107},
    {u"map{auto all}", 0, nullptr, {{K(KEY_A), {K(KEY_A)}}, {K(KEY_UP), {}}, {SignalCode::START, kAbsent}}, {}, {},
     {}, {}, 111},
    {u"vkeymap{k.A->delay(50,k.B)} map{k.A->delay(7,k.C)}", 0, nullptr, {{K(KEY_A), {0x05000000}}},
     {{K(KEY_A), {0x05000000}}}, {}, std::vector<InputDelayEntry>{{7, K(KEY_C), 0}}},
};

// Looks up each listed source and ignores the others in the map, so a row needs to name just the
// entries it is about. It returns void because the ASSERT macros leave a function with a bare
// return.
void ExpectEntries(const SignalMap& map, const std::vector<Entry>& entries, const char* which)
{
    for (const auto& entry : entries) {
        // The trace lives for one pass of the loop, so a failure names the source it belongs to,
        // in hex like the codes in the table.
        SCOPED_TRACE(testing::Message() << which << " source 0x" << std::hex << entry.source);
        const auto it = map.find(entry.source);
        // The marker has to be tested before the lookup result is used, since for these entries
        // the iterator is expected to be the end.
        if (entry.targets == kAbsent) {
            EXPECT_EQ(it, map.end());
            continue;
        }
        // Must stop here on failure, because the next line dereferences the iterator. It leaves
        // this function only: the remaining entries are skipped, but ExpectMap goes on with its
        // other checks.
        ASSERT_NE(it, map.end());
        // Whole lists are compared, so an extra or repeated target fails. This is how the rows see
        // that "k.B+k.B+none" was reduced to a single k.B.
        EXPECT_EQ(it->second, entry.targets);
    }
}

// Compares a parsed record with what its row states. The checks are independent, so one run
// reports each part that differs.
void ExpectMap(const PlayerInputMap& map, const Case& c)
{
    ExpectEntries(map.signalMap, c.signals, "signalMap");
    ExpectEntries(map.keyboardMap, c.keys, "keyboardMap");
    for (const auto& setting : c.settings) {
        // Both sides are compared as floats to within a few units in the last place, which allows
        // for a limit such as 32767 / 12000 that has no exact float value.
        EXPECT_FLOAT_EQ(SettingValue(map, setting.name), setting.value) << setting.name;
    }
    // Tests whether the row gave a value at all, not whether the list has elements, so an expected
    // empty list still reaches the comparison.
    if (c.delays) {
        EXPECT_EQ(map.delays, *c.delays);
    }
    if (c.cycles) {
        EXPECT_EQ(map.cycles, *c.cycles);
    }
    if (c.signalMapSize) {
        EXPECT_EQ(map.signalMap.size(), *c.signalMapSize);
    }
    if (c.keyboardMapSize) {
        EXPECT_EQ(map.keyboardMap.size(), *c.keyboardMapSize);
    }
    if (c.damping) {
        EXPECT_EQ(map.damping, *c.damping);
    }
}

// Turns UTF-16 into UTF-8 so that failures print readable text rather than character codes. A
// row's strictError may be null, so it is passed in only after that has been ruled out.
std::string Narrow(const char16_t* text)
{
    return WideToUTF8(text);
}

// Runs each row twice, first in strict mode and then in recovery mode. In strict mode a bad text
// fails with one exact message; in recovery mode the same text must succeed, keeping the parts
// that could be read.
TEST(InputMapParser, CompilesTheTableOfTexts)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "text: " << Narrow(c.text) << " player " << c.player);

        // A new record for each row, because the parser appends to the delays and cycles already
        // in a record. With a shared one, the first delay of a later row would no longer have the
        // code 0x05000000.
        PlayerInputMap strictMap;
        std::u16string strictError;
        // The fourth argument selects recovery mode, so false means strict. When this call fails,
        // the contents of strictMap are left unchecked, as a failed parse can leave it partly
        // filled.
        const bool strictOk = ParseInputMap(c.text, strictMap, strictError, false, c.player);
        if (c.strictError) {
            EXPECT_FALSE(strictOk);
            EXPECT_EQ(Narrow(strictError.c_str()), Narrow(c.strictError));
        } else {
            EXPECT_TRUE(strictOk);
            EXPECT_EQ(Narrow(strictError.c_str()), "");
        }

        PlayerInputMap recoveryMap;
        // Starts with text in it so that the check below proves the parser clears the error
        // string, rather than merely leaving it untouched.
        std::u16string recoveryError = u"stale";
        // Succeeds for malformed rows too. In "map{p :k.A->k.B;k.C->k.D}" the first directive is
        // dropped and k.C->k.D still takes effect.
        EXPECT_TRUE(ParseInputMap(c.text, recoveryMap, recoveryError, true, c.player));
        EXPECT_TRUE(recoveryError.empty());
        {
            // The inner braces end this trace before the strict checks start, so a failure there
            // is not labelled with the wrong mode.
            SCOPED_TRACE("recovery mode");
            ExpectMap(recoveryMap, c);
        }
        if (!c.strictError) {
            SCOPED_TRACE("strict mode");
            ExpectMap(strictMap, c);
            // Compares the whole record, so a difference between the modes shows up even in a
            // field that the row does not list.
            EXPECT_EQ(strictMap, recoveryMap);
        }
    }
}

// Maps each key name to itself in a vkeymap block. Keys that such a block does not mention go to
// KEY_NONE, so a name read as some other key leaves its own code with the wrong target and fails.
TEST(InputMapParser, EveryKeyNameCompilesToItsCode)
{
    int rows = 0;
    // The table has no stored length here: a row with a null name ends it.
    for (const KeyNameEntry* row = KeyNameTable; row->name; ++row, ++rows) {
        SCOPED_TRACE(Narrow(row->name));
        const std::u16string text = std::u16string(u"vkeymap{k.") + row->name + u"->k." + row->name + u"}";
        PlayerInputMap map;
        std::u16string error;
        // Strict mode matters: if a name were matched by a shorter one, the characters left over
        // would make the parse fail with "Missing ->" instead of passing unnoticed.
        ASSERT_TRUE(ParseInputMap(text, map, error, false, 0)) << Narrow(error.c_str());
        if (row->code == 0) {
            EXPECT_EQ(map.keyboardMap.at(K(0)), SignalTargetList{K(0)});
        } else {
            EXPECT_EQ(map.keyboardMap.at(K(row->code)), SignalTargetList{K(row->code)});
        }
    }
    // One more than the 108 codes, so exactly one code has two rows. Adding a name to the table
    // means raising this number.
    EXPECT_EQ(rows, 109);
}

// Names match by prefix, so the order of the rows decides the result. If F1 stood before F10,
// "k.F10" would be read as F1 with a stray "0" after it.
TEST(InputMapParser, KeyTableListsLongerNamesBeforeTheirPrefixes)
{
    std::vector<bool> named(108, false);
    for (const KeyNameEntry* row = KeyNameTable; row->name; ++row) {
        // These two limits must stop the test on failure, because the code is used as an index
        // into named, which does not check its range.
        ASSERT_GE(row->code, 0);
        ASSERT_LT(row->code, 108);
        named[row->code] = true;
        const std::u16string_view name(row->name);
        // Compares the row with each one below it. Only a strictly longer name that starts with
        // this one is an error; names that merely share their first letters may come in either
        // order.
        for (const KeyNameEntry* later = row + 1; later->name; ++later)
            EXPECT_FALSE(std::u16string_view(later->name).size() > name.size() &&
                         std::u16string_view(later->name).substr(0, name.size()) == name)
                << Narrow(later->name) << " comes after its prefix " << Narrow(row->name);
    }
    // Together with the range check above, this shows that codes 0 to 107 each have at least one
    // name, so a text can refer to each key.
    for (int code = 0; code < 108; ++code)
        EXPECT_TRUE(named[code]) << code;
}

// Pins the number of settings for each kind of block and samples a few defaults. A setting added
// to a table needs its count raised here.
TEST(InputMapParser, SettingsTablesHoldTheirDefaults)
{
    EXPECT_EQ(GetVjSettingsTable().size(), 6u);
    EXPECT_EQ(GetSwipeSettingsTable().size(), 6u);
    EXPECT_EQ(GetMapSettingsTable().size(), 19u);
    EXPECT_EQ(GetVkeymapSettingsTable().size(), 1u);
    const InputSetting* speed = GetSetting(GetSwipeSettingsTable(), u"MouseTrackingSpeed");
    ASSERT_NE(speed, nullptr);
    // The default has separate real and integer members, so the type is checked before the real
    // one is read.
    EXPECT_EQ(speed->type, InputSettingType::Float);
    EXPECT_FLOAT_EQ(speed->defaultValue.real, 50.0f);
    const InputSetting* fire = GetSetting(GetMapSettingsTable(), u"automapfire");
    ASSERT_NE(fire, nullptr);
    // This default is why a bare "map{}" sends Z, but not X, to a joystick button.
    EXPECT_EQ(fire->defaultValue.integer, 1);
    // Each block has its own table: "count" belongs to vj, so looking it up among the map settings
    // yields null.
    EXPECT_EQ(GetSetting(GetMapSettingsTable(), u"count"), nullptr);
}

TEST(InputMapParser, FreshRecordStartsWithWsadJoystickOn)
{
    PlayerInputMap map;
    EXPECT_TRUE(map.autowsadjoy);
    std::u16string error;
    ASSERT_TRUE(ParseInputMap(u"map{k.A->k.B}", map, error, false, 0));
    EXPECT_FALSE(map.autowsadjoy);  // a map block writes the table default
}

// Parses the same text twice into one record. The second parse adds to the delays and cycles
// instead of replacing them, so a caller that wants to start afresh must pass a new record.
TEST(InputMapParser, DelaysCyclesAndDampingPersistAcrossParses)
{
    PlayerInputMap map;
    std::u16string error;
    const char16_t* text = u"map{k.A->delay(100,k.B);cycle k.1,k.2->[k.C];damping a1=0.5}";
    ASSERT_TRUE(ParseInputMap(text, map, error, false, 0));
    ASSERT_TRUE(ParseInputMap(text, map, error, false, 0));
    // One entry from each parse; equal entries are not merged.
    EXPECT_EQ(map.delays.size(), 2u);
    EXPECT_EQ(map.cycles.size(), 2u);
    // The new codes index the new entries.
    EXPECT_EQ(map.signalMap.at(K(KEY_A)), SignalTargetList{0x05000001});
    // The low 16 bits hold the position in cycles, which is 1 for the entry added by the second
    // parse.
    EXPECT_EQ(map.signalMap.at(K(KEY_1)), SignalTargetList{0x06000001});
    // Damping is keyed by axis, so the second parse overwrites the value for a1 instead of adding
    // another.
    EXPECT_EQ(map.damping.size(), 1u);
}

// Settings are written for the blocks that a text contains, so leaving a block out keeps the
// values of an earlier parse. The signal map behaves differently and starts again from its
// defaults.
TEST(InputMapParser, AbsentBlocksKeepTheirSettings)
{
    PlayerInputMap map;
    std::u16string error;
    ASSERT_TRUE(ParseInputMap(u"vj{count=2} map{diagonals=off}", map, error, false, 0));
    // Has no vj block, so count stays at 2, while the map block puts diagonals back to its
    // default.
    ASSERT_TRUE(ParseInputMap(u"map{k.A->k.B}", map, error, false, 0));
    EXPECT_EQ(map.count, 2);
    EXPECT_TRUE(map.diagonals);  // the map block was present again and took its default
    ASSERT_TRUE(ParseInputMap(u"", map, error, false, 0));
    EXPECT_EQ(map.signalMap.at(K(KEY_A)), SignalTargetList{K(KEY_A)});  // maps are rebuilt every time
    EXPECT_EQ(map.count, 2);
}

TEST(InputMapParser, TextEndsAtItsTerminator)
{
    PlayerInputMap map;
    std::u16string error;
    // The length is given because construction from a bare pointer would stop at the null. The 21
    // characters are 13 of mapping, the null and 7 of "garbage", which strict mode would report as
    // unrecognised text if it read that far.
    const std::u16string text(u"map{k.A->k.B}\0garbage", 21);
    EXPECT_TRUE(ParseInputMap(text, map, error, false, 0));
    EXPECT_EQ(map.signalMap.at(K(KEY_A)), SignalTargetList{K(KEY_B)});
}

// Duplicates are removed at the end of a successful parse. A strict failure returns before that
// step, so the directives already read stay in the map in their raw form.
TEST(InputMapParser, FailedStrictParseKeepsUnnormalisedMaps)
{
    PlayerInputMap map;
    std::u16string error;
    ASSERT_TRUE(ParseInputMap(u"map{k.A->k.B+k.B}", map, error, false, 0));
    EXPECT_EQ(map.signalMap.at(K(KEY_A)), SignalTargetList{K(KEY_B)});  // normalised: the parse succeeded
    // The first directive is complete and stored by the time the second fails for want of a target
    // after its "+".
    EXPECT_FALSE(ParseInputMap(u"map{k.A->k.B+k.B;k.C->k.D+}", map, error, false, 0));
    EXPECT_EQ(map.signalMap.at(K(KEY_A)), (SignalTargetList{K(KEY_B), K(KEY_B)}));
}

// A cycle's index has 16 bits in its code, and the bits just above tell increment (0x0600) from
// decrement (0x0601). Index 65536 would carry into them and turn the increment of the new cycle
// into 0x06010000, the decrement of cycle 0.
TEST(InputMapParser, RefusesCycleIndexPastSixteenBits)
{
    PlayerInputMap map;
    // Gives 65536 entries, indexes 0 to 65535, so the next cycle would be the first that does not
    // fit.
    map.cycles.resize(SignalCode::MAX_CYCLE_INDEX + 1);  // as if earlier maps had filled the list
    std::u16string error;
    EXPECT_FALSE(ParseInputMap(u"map{cycle k.1,k.2->[k.A]}", map, error, false, 0));
    // Position 25 is the closing brace: the limit is checked once the item list has been read up
    // to its "]".
    EXPECT_EQ(Narrow(error.c_str()), "Too many cycles at position 25");
    // The refused cycle is not appended, and its key below keeps its identity mapping.
    EXPECT_EQ(map.cycles.size(), SignalCode::MAX_CYCLE_INDEX + 1u);
    EXPECT_EQ(map.signalMap.at(K(KEY_1)), SignalTargetList{K(KEY_1)});

    // One entry fewer leaves room for exactly one more cycle, which takes the highest index,
    // 0xFFFF.
    map.cycles.resize(SignalCode::MAX_CYCLE_INDEX);
    ASSERT_TRUE(ParseInputMap(u"map{cycle k.1,k.2->[k.A]}", map, error, false, 0));
    EXPECT_EQ(map.signalMap.at(K(KEY_1)), SignalTargetList{0x0600FFFF});
    EXPECT_EQ(map.signalMap.at(K(KEY_2)), SignalTargetList{0x0601FFFF});
}

// Builds one directive with 20001 targets: 10001 times k.B and 10000 times none. A normalising
// step that searched or shifted the whole list for each target would slow down with the square of
// its length.
TEST(InputMapParser, LongTargetListsNormaliseInLinearTime)
{
    std::u16string text = u"map{k.A->k.B";
    for (int i = 0; i < 20000; ++i)
        text += (i % 2) ? u"+k.B" : u"+none";
    text += u"}";
    PlayerInputMap map;
    std::u16string error;
    ASSERT_TRUE(ParseInputMap(text, map, error, false, 0));
    // Both the repeats and the none targets are gone. A none that stands alone is kept, as the row
    // "k.C->none" shows.
    EXPECT_EQ(map.signalMap.at(K(KEY_A)), SignalTargetList{K(KEY_B)});
}

// Every text of the table is a seed of the input_map fuzz target, so the
// fuzzer starts from each path the table covers; a table row added or changed
// without its seed fails here. `scripts/fuzz --write-seeds` rewrites them
// (QV_WRITE_FUZZ_SEEDS=<repo>/fuzz/corpus).
TEST(InputMapParser, FuzzCorpusHoldsEveryTableText)
{
    // Null when the variable is not set. An empty value is treated the same way, so the test then
    // only compares.
    const char* writeTo = std::getenv("QV_WRITE_FUZZ_SEEDS");
    // The default is a relative path, so the comparison expects the test to be started from the
    // repository root.
    const std::filesystem::path directory =
        writeTo && *writeTo ? std::filesystem::path(writeTo) / "input_map" : std::filesystem::path("fuzz/corpus/input_map");
    if (writeTo && *writeTo)
        std::filesystem::create_directories(directory);
    // Seeds are numbered by table order. A row inserted in the middle renames each seed after it,
    // so the seeds must then be rewritten as a set.
    int index = 0;
    for (const auto& c : kCases) {
        char name[32];
        // The width of three is a minimum: row 7 gives "table_007.txt", and a number past 999 just
        // gets longer, which the buffer has room for.
        std::snprintf(name, sizeof(name), "table_%03d.txt", index++);
        // The fuzz target reads one byte per character; the table is ASCII.
        std::string text;
        for (const char16_t* p = c.text; *p; ++p)
            text += static_cast<char>(*p);
        const std::filesystem::path path = directory / name;
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before it is read back below. Binary mode keeps the line breaks and
        // carriage returns in the texts unchanged on each platform.
        if (writeTo && *writeTo)
            std::ofstream(path, std::ios::binary) << text;
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Does not stop at the first mismatch, so one run lists each seed that is out of date.
        EXPECT_EQ(stored, text) << path;
    }
}

}  // namespace
