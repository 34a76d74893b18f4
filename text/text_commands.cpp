/*
 * Carries out text-style and text-information requests against a TextSystem. Refused values go
 * through Fail, which reports a non-fatal engine error and returns -1. TextStyleCommand validates
 * the style and font numbers before changing anything, then applies each given field and mirrors
 * style 0 into the default settings. TextInfoCommand answers only the first query present, in a
 * fixed order.
 */
#include "text/text_commands.h"

#include <type_traits>

#include "core/error_report.h"

namespace kr::text {
namespace {

namespace ts = text_style_arg;
namespace ti = text_info_arg;

template <class Request>
std::string NameOf(const Request& r, int id) {
  return r.argument_name ? r.argument_name(id) : std::to_string(id);
}

// A refused value is reported, the command changes nothing and the game goes
// on.
int Fail(TextSystem& text, int32_t number, std::vector<FormatArg> args) {
  text.errors().Report(Error(number, std::move(args)), false, true);
  return -1;
}

// Font number n (counting from 1) as a list index; reports when there is no
// such font.
template <class Request>
std::optional<int32_t> FontNumber(TextSystem& text, const Request& r, int id, int64_t n) {
  // Example with 3 fonts: n = 3 gives index 2; n = 0 reports 101010 with bound 1; n = 4 reports
  // 101240 with bound 3.
  if (n < 1) {
    Fail(text, kErrorFontNumberTooSmall, {r.command_name, NameOf(r, id), n, int64_t{1}});
    return std::nullopt;
  }
  if (n > text.fonts().size()) {
    Fail(text, kErrorFontNumberTooLarge, {r.command_name, NameOf(r, id), n, int64_t{text.fonts().size()}});
    return std::nullopt;
  }
  return static_cast<int32_t>(n - 1);
}

}  // namespace

int TextStyleCommand(TextSystem& text, const TextStyleRequest& r) {
  using graphics::ApplyOperatorClamped;
  // Everything that can fail is checked before anything changes.
  const int64_t number = r.numbers[ts::kStyle] ? r.numbers[ts::kStyle]->value : 0;
  // A missing style argument means style 0.
  if (number < 0 || number >= kStyleCount)
    return Fail(text, kErrorStyleOutOfRange,
                {r.command_name, NameOf(r, ts::kStyle), number, int64_t{0}, int64_t{kStyleCount - 1}});
  std::optional<int32_t> font;
  if (const auto& n = r.numbers[ts::kFont]) {
    font = FontNumber(text, r, ts::kFont, n->value);
    if (!font) return -1;
  }

  // The chosen style is current only while its fields change; the command always leaves style 0
  // current, whichever style was current before.
  text.SelectTextStyle(static_cast<int>(number));
  TextStyle& s = text.style(static_cast<int>(number));
  DefaultTextSettings& d = text.defaults();
  const bool mirror = number == 0;
  if (font) s.font_index = *font;
  // Applied after the font number, so a face that is found overrides it; an unknown face keeps
  // whichever index was already set.
  if (r.face) {
    if (std::optional<int32_t> found = text.fonts().FindFace(*r.face)) s.font_index = *found;
  }
  auto apply = [&](int id, auto& field, int64_t lo, int64_t hi, auto& mirrored) {
    const auto& a = r.numbers[static_cast<size_t>(id)];
    if (!a) return;
    // The field's current value is the left operand, so relative operators build on the existing
    // setting; the result is kept within lo..hi before being narrowed to the field's type.
    field = static_cast<std::remove_reference_t<decltype(field)>>(
        ApplyOperatorClamped(field, a->op, a->value, lo, hi));
    if (mirror) mirrored = static_cast<std::remove_reference_t<decltype(mirrored)>>(field);
  };
  // Stored as given, truncated to a byte, without bounds or operator.
  if (const auto& a = r.numbers[ts::kAntiAlias]) {
    s.anti_alias = static_cast<uint8_t>(a->value);
    if (mirror) d.anti_alias = s.anti_alias;
  }
  apply(ts::kColour, s.colour, 0, 0xFFFFFF, d.colour);
  if (const auto& a = r.numbers[ts::kColour2]) {
    // -1 (use the text colour) is a value of its own, not a number below 0.
    if (a->op == graphics::kOpSet && a->value == kNoColour2)
      s.colour2 = kNoColour2;
    else
      s.colour2 = static_cast<int32_t>(ApplyOperatorClamped(s.colour2, a->op, a->value, 0, 0xFFFFFF));
    if (mirror) d.colour2 = s.colour2;
  }
  apply(ts::kGradient, s.gradient, 0, 8, d.gradient);
  apply(ts::kOrientation, s.orientation, 0, 8, d.orientation);
  apply(ts::kBlend, s.blend, 0, 1, d.blend);
  apply(ts::kWidth, s.width, 0, kMaxGlyphSize, d.width);
  apply(ts::kHeight, s.height, 0, kMaxGlyphSize, d.height);
  apply(ts::kBold, s.bold, 0, 1, d.bold);
  text.SelectTextStyle(0);
  return 0;
}

int TextInfoCommand(TextSystem& text, const TextInfoRequest& r, TextInfoAnswer* answer) {
  *answer = TextInfoAnswer{};
  const DefaultTextSettings& d = text.defaults();
  auto number = [&](int64_t v) {
    answer->number = v;
    return 0;
  };
  // Only the first query present in this order is answered; any others given alongside it are
  // ignored.
  if (r.Has(ti::kAntiAlias)) return number(d.anti_alias);
  if (r.Has(ti::kColour)) return number(d.colour);
  if (r.Has(ti::kColour2)) return number(d.colour2);
  if (r.Has(ti::kGradient)) return number(d.gradient);
  if (r.Has(ti::kOrientation)) return number(d.orientation);
  if (r.Has(ti::kBlend)) return number(d.blend);
  if (r.Has(ti::kWidth)) return number(d.width);
  if (r.Has(ti::kHeight)) return number(d.height);
  if (r.Has(ti::kBold)) return number(d.bold);
  // Answers only when its argument is 1; any other value falls through to the later queries.
  if (r.Has(ti::kFontCount) && r.Value(ti::kFontCount) == 1) return number(text.fonts().size());
  if (r.Has(ti::kReserved)) return number(0);
  if (r.Has(ti::kAdvance) || r.Has(ti::kInkHeight)) {
    // Renders with style 0's font and render objects and the default settings, which may re-create
    // style 0's objects if their size or boldness differs.
    std::optional<GlyphMetrics> m =
        text.RenderGlyph(0, r.character, d.width, d.height, d.bold != 0, d.anti_alias != 0);
    if (!m) return -1;
    return number(r.Has(ti::kAdvance) ? m->advance : m->ink_height);
  }
  const bool face = r.Has(ti::kFaceName) && r.Value(ti::kFaceName) == 1;
  const bool flag = r.Has(ti::kNonJapanese) && r.Value(ti::kNonJapanese) == 1;
  if (face || flag) {
    // Without a font argument, the current style's index plus 1 gives a number in the same
    // counting-from-1 form, so FontNumber checks both alike.
    const int64_t n =
        r.Has(ti::kFont) ? r.Value(ti::kFont) : int64_t{text.style(text.current_style()).font_index} + 1;
    std::optional<int32_t> index = FontNumber(text, r, ti::kFont, n);
    if (!index) return -1;
    if (face) {
      answer->is_text = true;
      answer->text = text.fonts()[*index].face_name;
      return 0;
    }
    return number(text.fonts()[*index].non_japanese);
  }
  return number(0);
}

}  // namespace kr::text
