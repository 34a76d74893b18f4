// E-mote: binding fails on this platform; with a wrapper (a recording
// double here) the player table, its release paths and the control
// command make exactly the calls of their contracts.
#include "movie/emote.h"

#include <gtest/gtest.h>

#include "movie/movie_system.h"
#include "tests/movie/movie_engine_fixture.h"

namespace kr::movie {
namespace {

using testing::MovieEngine;

// One recorded wrapper call: the ordinal plus each argument written out as text, so whole call
// sequences compare with a single ==.
struct Made {
  int ordinal;
  std::vector<std::string> args;  // each argument written out
  bool operator==(const Made&) const = default;
};
// Prints a call as ordinal(arg;arg;) so gtest failure messages show which call differs.
std::ostream& operator<<(std::ostream& o, const Made& c) {
  o << c.ordinal << "(";
  for (const auto& a : c.args) o << a << ";";
  return o << ")";
}

// Answers ordinal 2 with a driver and 119 with a player (unless told not
// to), and writes every call down with its arguments.
struct RecordingWrapper final : EmoteWrapper {
  std::vector<Made> calls;
  bool give_players = true;
  int players_made = 0;
  // Only the address of this member matters: it is the handle returned for ordinal 2 and the one
  // printed as "driver".
  char driver = 0;
  // Owns one char per player made; each char's address serves as that player's handle for as long
  // as the wrapper lives.
  std::vector<std::unique_ptr<char>> players;
  // Handles are told apart by identity: the driver's address prints "driver", null prints "null",
  // any other pointer prints "player"; numbers go through std::to_string, so 0.5 prints
  // "0.500000".
  void* Call(int ordinal, std::span<const EmoteArgument> args) override {
    Made c{ordinal, {}};
    for (const EmoteArgument& a : args) {
      switch (a.kind) {
        case EmoteArgument::Kind::kHandle:
          c.args.push_back(a.handle == &driver ? "driver" : a.handle == nullptr ? "null" : "player");
          break;
        case EmoteArgument::Kind::kFloat:
          c.args.push_back(std::to_string(a.number));
          break;
        case EmoteArgument::Kind::kInteger:
          c.args.push_back(std::to_string(a.integer));
          break;
        case EmoteArgument::Kind::kText:
          c.args.push_back("'" + a.text + "'");
          break;
        case EmoteArgument::Kind::kBytes:
          c.args.push_back(std::to_string(a.bytes.size()) + " bytes");
          break;
        case EmoteArgument::Kind::kHandleField:
          c.args.push_back("field");
          // The out-field is filled only on ordinal 119 while give_players holds; otherwise it is
          // left as it was, which LoadPlayer treats as a failed load.
          if (ordinal == 119 && give_players) {
            players.push_back(std::make_unique<char>(0));
            *a.field = players.back().get();
          }
          break;
      }
    }
    calls.push_back(std::move(c));
    // Only ordinal 2 gets a non-null result, so the driver call is the only call with a return
    // value the code can use.
    return ordinal == 2 ? &driver : nullptr;
  }
};

TEST(Emote, NothingBindsOnThisPlatform) { EXPECT_EQ(BindEmoteWrapper(), nullptr); }

// With a null wrapper, CreateDriver returns 1, LoadPlayer returns -1 and the control command
// returns 0, and no lines are printed in any of these cases.
TEST(Emote, WithoutAWrapperEveryCommandFindsNoPlayer) {
  MovieEngine e;
  EmotePlayers players(nullptr, e.env);
  graphics::LayerRecord* layer = e.AddLayer("W0/chara", 2, 2);
  EXPECT_FALSE(players.available());
  EXPECT_EQ(players.CreateDriver(nullptr), 1);
  EXPECT_EQ(players.LoadPlayer(*layer, {}), -1);
  EmoteRequest r;
  r.name = "chara";
  r.value1 = 5000;
  EXPECT_EQ(EmoteControl(players, r), 0);
  r.name = "nobody";
  EXPECT_EQ(EmoteControl(players, r), 0);  // a missing layer ends the command quietly
  EXPECT_TRUE(e.lines.empty());
}

// SetUp makes the driver and loads one player into W0/chara, which takes slot 0, then clears the
// log so each test sees only its own calls.
struct EmoteTest : ::testing::Test {
  MovieEngine e;
  RecordingWrapper wrapper;
  EmotePlayers players{&wrapper, e.env};
  graphics::LayerRecord* layer = nullptr;

  void SetUp() override {
    layer = e.AddLayer("W0/chara", 2, 2);
    ASSERT_EQ(players.CreateDriver(nullptr), 0);
    const uint8_t data[3] = {1, 2, 3};
    ASSERT_EQ(players.LoadPlayer(*layer, data), 0);
    wrapper.calls.clear();
  }
};

TEST_F(EmoteTest, DriverAndPlayerAreMadeWithTheirCalls) {
  // A separate engine and wrapper, so the load sequence is recorded from an empty log rather than
  // cleared by SetUp.
  MovieEngine f;
  RecordingWrapper w;
  EmotePlayers p(&w, f.env);
  graphics::LayerRecord* l = f.AddLayer("W0/a", 1, 1);
  ASSERT_EQ(p.CreateDriver(nullptr), 0);
  const uint8_t data[5] = {};
  ASSERT_EQ(p.LoadPlayer(*l, data), 0);
  // The driver is made from a null handle, and the player from the driver, the data, its length 5
  // and the out-field; three calls with 0.5 follow on the new player.
  const std::vector<Made> want = {{2, {"null", "0", "0"}},
                                  {110, {"driver", "0"}},
                                  {119, {"driver", "5 bytes", "5", "field"}},
                                  {214, {"player", "0.500000"}},
                                  {218, {"player", "0.500000"}},
                                  {216, {"player", "0.500000"}}};
  EXPECT_EQ(w.calls, want);
  EXPECT_EQ(p.slot(0), l);
  // A second load into the same layer, and a wrapper that gives no player.
  EXPECT_EQ(p.LoadPlayer(*l, data), -1);
  graphics::LayerRecord* m = f.AddLayer("W0/b", 1, 1);
  w.give_players = false;
  // With give_players false the field stays null, so the load fails with the second message
  // instead of the first.
  EXPECT_EQ(p.LoadPlayer(*m, data), -1);
  EXPECT_EQ(f.BoxTexts(), (std::vector<std::string>{"EmotePlayerがすでに読み込まれています.",
                                                    "EmotePlayer読み込みに失敗しました."}));
}

TEST_F(EmoteTest, The129thPlayerFindsNoSlotAndKeepsItsPlayer) {
  std::vector<graphics::LayerRecord*> layers;
  // Starts at 1 because the fixture's player already holds one slot, so these loads fill every
  // slot that is left.
  for (int i = 1; i < kEmotePlayerSlots; ++i) layers.push_back(e.AddLayer("W0/c" + std::to_string(i), 1, 1));
  const uint8_t data[1] = {};
  for (auto* l : layers) ASSERT_EQ(players.LoadPlayer(*l, data), 0);
  graphics::LayerRecord* extra = e.AddLayer("W0/extra", 1, 1);
  // The load fails here even though the wrapper made a player; the layer still keeps that handle.
  EXPECT_EQ(players.LoadPlayer(*extra, data), -1);
  EXPECT_EQ(e.BoxTexts().back(), "EmotePlayer最大読込数をオーバーしました.");
  EXPECT_NE(extra->emote_player, nullptr);
}

TEST_F(EmoteTest, ReleasingFreesTheSlotTheFieldAndTheTextureMode) {
  layer->texture_mode = 2;
  players.ReleasePlayer(*layer);
  // Releasing makes exactly one call (202) on the player, then clears the layer's field, resets
  // texture_mode from 2 to 0 and empties slot 0.
  EXPECT_EQ(wrapper.calls, (std::vector<Made>{{202, {"player"}}}));
  EXPECT_EQ(layer->emote_player, nullptr);
  EXPECT_EQ(layer->texture_mode, 0);
  EXPECT_EQ(players.slot(0), nullptr);
  players.ReleaseAll();
  // ReleaseAll ends by releasing the driver with 102 and clearing the stored driver.
  EXPECT_EQ(wrapper.calls.back(), (Made{102, {"driver"}}));
  EXPECT_EQ(players.driver(), nullptr);
}

TEST_F(EmoteTest, ADeletedLayerGivesItsPlayerBack) {
  // The movie subsystem hooks the layer tree for this.
  MovieSystem movies(e.env, e.display, e.video, &wrapper);
  EmotePlayers& p = movies.emote();
  ASSERT_EQ(p.CreateDriver(nullptr), 0);
  graphics::LayerRecord* l = e.AddLayer("W0/gone", 1, 1);
  const uint8_t data[1] = {};
  ASSERT_EQ(p.LoadPlayer(*l, data), 0);
  wrapper.calls.clear();
  // No direct release call here: deleting the layer alone must produce the 202 call and free the
  // slot.
  e.space.DeleteLayer(e.space.FindLayer("W0/gone", graphics::LayerFind::kLayer));
  EXPECT_EQ(wrapper.calls, (std::vector<Made>{{202, {"player"}}}));
  EXPECT_EQ(p.slot(0), nullptr);
}

TEST_F(EmoteTest, PlayersAdvanceByThePacedTime) {
  players.Advance(20);  // the first step only records the time
  EXPECT_TRUE(wrapper.calls.empty());
  // As the expected calls show, each step uses the time passed on the previous call: 20 gives 20 ×
  // 0.06 = 1.2, and 12000 is over 10 s, so the next step uses 16 × 0.06 = 0.96.
  players.Advance(12000);  // more than 10 s counts as 16 ms next time
  players.Advance(17);
  EXPECT_EQ(wrapper.calls, (std::vector<Made>{{254, {"player", std::to_string(20 * 0.06f)}},
                                              {254, {"player", std::to_string(16 * 0.06f)}}}));
}

TEST_F(EmoteTest, ControlCommandCallsInOrder) {
  EmoteRequest r;
  r.name = "chara";
  r.timeline = sjis::FromUtf8("歩く");
  r.timeline_flag = 1;
  r.stop = 1;
  r.value1 = 5000;
  r.value2 = 10000;
  r.value3 = 2500;
  r.coefficients = 1;
  r.coef[1] = 3;
  r.has_variables = true;
  r.time = 100;
  r.variables = {{"face", 1.5f}, {"arm", -2.0f}};
  ASSERT_EQ(EmoteControl(players, r), 0);
  const std::string t = std::to_string(100 * 0.06f);
  // Order is timeline (245 with flag), stop (253), then three values divided by 10000 (5000 → 0.5,
  // 10000 → 1.0, 2500 → 0.25), coefficients (235), then one 233 per variable with time 100 × 0.06.
  const std::vector<Made> want = {
      {245, {"player", "'歩く'", "1"}},
      {253, {"player"}},
      {214, {"player", "0.500000"}},
      {218, {"player", "1.000000"}},
      {216, {"player", "0.250000"}},
      {235, {"player", "0.000000", "3.000000", "1.000000", "1.000000", "1.000000"}},
      {233, {"player", "'face'", "1.500000", t, "0"}},
      {233, {"player", "'arm'", "-2.000000", t, "0"}},
  };
  EXPECT_EQ(wrapper.calls, want);
}

TEST_F(EmoteTest, ControlCommandChoicesAndLayersWithoutPlayers) {
  EmoteRequest r;
  r.name = "chara";
  r.timeline = "run";
  r.timeline_flag = 0;
  r.coefficients = 0;
  ASSERT_EQ(EmoteControl(players, r), 0);
  // Flag 0 plays the timeline with 247 and no flag argument; coefficients 0 gives the bare 236
  // instead of 235.
  EXPECT_EQ(wrapper.calls, (std::vector<Made>{{247, {"player", "'run'"}}, {236, {"player"}}}));
  wrapper.calls.clear();
  // A timeline needs its flag; a stop value other than 1 stops nothing.
  EmoteRequest half;
  half.name = "chara";
  half.timeline = "run";
  half.stop = 2;
  ASSERT_EQ(EmoteControl(players, half), 0);
  EXPECT_TRUE(wrapper.calls.empty());
  e.AddLayer("W0/plain", 1, 1);
  EmoteRequest plain;
  plain.name = "plain";
  plain.value1 = 1;
  // A layer that exists but holds no player makes no calls and still returns 0.
  ASSERT_EQ(EmoteControl(players, plain), 0);
  EXPECT_TRUE(wrapper.calls.empty());
}

}  // namespace
}  // namespace kr::movie
