/*
 * Drives animated character players through a wrapper library that is called by export ordinal.
 * EmotePlayers holds one driver and up to kEmotePlayerSlots layers that carry a player, and
 * EmoteControl turns one script request into wrapper calls on a single layer's player.
 * CreateDriver must succeed before LoadPlayer, which returns -1 while no driver exists, and
 * ReleaseAll drops the players in the slots and then the driver. Advance runs once per pacer step
 * and moves each player by the time recorded at the step before. Every wrapper call is skipped
 * when no wrapper is bound, which is the case whenever the wrapper comes from BindEmoteWrapper,
 * since it returns null.
 */
#include "movie/emote.h"

#include "base/sjis.h"
#include "graphics/layer_commands.h"
#include "graphics/layer_tree.h"
#include "core/error_report.h"

namespace kr::movie {
namespace {

// Ordinals of the wrapper.
constexpr int kCreateDriver = 2;
constexpr int kReleaseDriver = 102;
constexpr int kStartDriver = 110;
constexpr int kLoadPlayer = 119;
constexpr int kReleasePlayer = 202;
constexpr int kValue1 = 214, kValue3 = 216, kValue2 = 218;
constexpr int kSetVariable = 233;
constexpr int kCoefficients = 235, kNoCoefficients = 236;
constexpr int kTimelineFlagged = 245, kTimeline = 247;
constexpr int kStop = 253;
constexpr int kAdvance = 254;

using A = EmoteArgument;

}  // namespace

std::unique_ptr<EmoteWrapper> BindEmoteWrapper() {
  // "emotedriver.dll" and "KREmote.dll" are Windows libraries of an outside
  // vendor; nothing stands in for them here.
  return nullptr;
}

void EmotePlayers::ReleasePlayer(graphics::LayerRecord& layer) {
  if (layer.emote_player == nullptr) return;
  // Every slot that points at this layer is freed, so a layer listed twice leaves no stale pointer
  // in the table.
  for (auto& s : slots_)
    if (s == &layer) s = nullptr;
  if (wrapper_ != nullptr) {
    const A args[] = {A::Handle(layer.emote_player)};
    wrapper_->Call(kReleasePlayer, args);
  }
  // The field is cleared even when there is no wrapper to make the release call, so the layer no
  // longer carries the handle either way.
  layer.emote_player = nullptr;
  layer.texture_mode = 0;
}

void EmotePlayers::ReleaseAll() {
  for (size_t i = 0; i < slots_.size(); ++i) {
    // ReleasePlayer already frees every slot that names its layer; this line also clears slots
    // whose layer held no player, and pending time is reset for every slot.
    if (slots_[i] != nullptr) ReleasePlayer(*slots_[i]);
    slots_[i] = nullptr;
    pending_[i] = 0;
  }
  if (driver_ != nullptr && wrapper_ != nullptr) {
    const A args[] = {A::Handle(driver_)};
    wrapper_->Call(kReleaseDriver, args);
  }
  // The driver handle is dropped even when no wrapper was there to release it.
  driver_ = nullptr;
}

int EmotePlayers::CreateDriver(void* device) {
  // Every player in the slots and the old driver are released first, so at most one driver handle
  // is kept.
  ReleaseAll();
  if (wrapper_ == nullptr) return 1;
  // The record of three fields: the device and two zeros.
  const A record[] = {A::Handle(device), A::Integer(0), A::Integer(0)};
  driver_ = wrapper_->Call(kCreateDriver, record);
  if (driver_ == nullptr) return 1;
  const A start[] = {A::Handle(driver_), A::Integer(0)};
  // The result of the start call is not checked; success rests only on the handle that the create
  // call returned.
  wrapper_->Call(kStartDriver, start);
  return 0;
}

int EmotePlayers::LoadPlayer(graphics::LayerRecord& layer, std::span<const uint8_t> data) {
  if (wrapper_ == nullptr || driver_ == nullptr) return -1;
  auto fail = [&](const char* utf8) {
    env_.errors->MessageBox("", sjis::FromUtf8(utf8));
    return -1;
  };
  if (layer.emote_player != nullptr) return fail("EmotePlayerがすでに読み込まれています.");
  // The Field argument lets the wrapper write the new player handle straight into the layer, so
  // success is judged by that field and not by the call's result.
  const A load[] = {A::Handle(driver_), A::Bytes(data), A::Integer(static_cast<int64_t>(data.size())),
                    A::Field(&layer.emote_player)};
  wrapper_->Call(kLoadPlayer, load);
  if (layer.emote_player == nullptr) return fail("EmotePlayer読み込みに失敗しました.");
  // The first free slot takes the layer, and the new player starts with all three values at 0.5,
  // sent in the order 214, 218, 216; a later request value of 5000 maps to the same 0.5.
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i] != nullptr) continue;
    slots_[i] = &layer;
    for (int ordinal : {kValue1, kValue2, kValue3}) {
      const A args[] = {A::Handle(layer.emote_player), A::Float(0.5f)};
      wrapper_->Call(ordinal, args);
    }
    return 0;
  }
  // Every slot is taken; the player stays in the layer.
  return fail("EmotePlayer最大読込数をオーバーしました.");
}

void EmotePlayers::Advance(uint32_t elapsed_ms) {
  if (wrapper_ == nullptr) return;
  // Each player moves by the time recorded at the previous step, not this one, and a slot filled
  // since then still has pending 0 and is skipped. The wrapper gets milliseconds times 0.06, so 16
  // ms is sent as 0.96.
  for (size_t i = 0; i < slots_.size(); ++i) {
    graphics::LayerRecord* layer = slots_[i];
    if (layer == nullptr || layer->emote_player == nullptr || pending_[i] == 0) continue;
    const A args[] = {A::Handle(layer->emote_player), A::Float(pending_[i] * 0.06f)};
    wrapper_->Call(kAdvance, args);
    pending_[i] = 0;
  }
  // Pending time is set for each occupied slot, even one whose layer has since lost its player; a
  // gap above 10000 ms counts as 16 ms, so a gap of 20000 ms is sent as 0.96 at the next step.
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i] != nullptr) pending_[i] = elapsed_ms > 10000 ? 16.0f : static_cast<float>(elapsed_ms);
}

int EmoteControl(EmotePlayers& players, const EmoteRequest& r) {
  const MovieEnvironment& env = players.env();
  graphics::LayerSpace& space = *env.layers;
  Result<graphics::ResolvedLayerPath> path =
      space.ResolveLayerPath(graphics::LayerCommandName(r.name, r.number), false);
  if (!path.ok()) {
    env.errors->Report(path.error(), true, true);
    return -1;
  }
  const graphics::LayerRecord* layer = graphics::RecordOf(
      space.FindLayer(path->path, path->is_set ? graphics::LayerFind::kSet : graphics::LayerFind::kLayer));
  // A layer without a player ignores every call.
  if (layer == nullptr || layer->emote_player == nullptr || players.wrapper() == nullptr) return 0;
  EmoteWrapper& w = *players.wrapper();
  void* player = layer->emote_player;
  // The initializer list lives until the end of the full expression, so the span over it stays
  // valid for the whole wrapper call.
  auto call = [&](int ordinal, std::initializer_list<A> args) {
    w.Call(ordinal, std::span<const A>(args.begin(), args.size()));
  };
  // 1. The timeline, by its name in UTF-8.
  if (r.timeline && r.timeline_flag) {
    const std::string name = sjis::ToUtf8(*r.timeline);
    // A timeline is sent only when its flag is given as well. Flag 1 selects the flagged export
    // with an extra integer 1, and any other flag selects the plain one.
    if (*r.timeline_flag == 1) {
      call(kTimelineFlagged, {A::Handle(player), A::Text(name), A::Integer(1)});
    } else {
      call(kTimeline, {A::Handle(player), A::Text(name)});
    }
  }
  // 2. Stop.
  if (r.stop && *r.stop == 1) call(kStop, {A::Handle(player)});
  // 3. The three player values, given in hundredths of a percent.
  const std::pair<const std::optional<int64_t>*, int> values[] = {
      {&r.value1, kValue1}, {&r.value2, kValue2}, {&r.value3, kValue3}};
  // Only the values that are given are sent: 5000 hundredths of a percent become 0.5, and 10000
  // become 1.0.
  for (const auto& [value, ordinal] : values)
    if (*value)
      call(ordinal,
           {A::Handle(player), A::Float(static_cast<float>(static_cast<double>(**value) / 10000.0))});
  // 4. The coefficients: none, or five (the first defaults to 0, the others to 1).
  if (r.coefficients) {
    if (*r.coefficients == 0) {
      call(kNoCoefficients, {A::Handle(player)});
    } else {
      float f[5];
      // With only coef[2] given as 3, the five floats are 0, 1, 3, 1, 1.
      for (int i = 0; i < 5; ++i) f[i] = static_cast<float>(r.coef[i].value_or(i == 0 ? 0 : 1));
      call(kCoefficients, {A::Handle(player), A::Float(f[0]), A::Float(f[1]), A::Float(f[2]), A::Float(f[3]),
                           A::Float(f[4])});
    }
  }
  // 5. Named variables, each moved to its value over the time given.
  if (r.has_variables) {
    // A missing time counts as 0. Time 1000 becomes 60.0 through the same 0.06 factor that Advance
    // applies to milliseconds, and every variable in the request is sent with that one time.
    const float time = static_cast<float>(r.time.value_or(0) * 0.06);
    for (const auto& [name, value] : r.variables)
      call(kSetVariable, {A::Handle(player), A::Text(name), A::Float(value), A::Float(time), A::Integer(0)});
  }
  return 0;
}

}  // namespace kr::movie
